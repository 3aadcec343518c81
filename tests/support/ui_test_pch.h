// Precompiled into the test programs that run under the offscreen GUI: the common test
// headers and the Qt headers their files share.
#pragma once

#include "support/test_pch.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
