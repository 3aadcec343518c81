#pragma once
// The texts of the control's windows (connect, login, password and PIN dialogs, the
// confirmation dialogs, the Connection Status window, the chat window, the Connection
// Properties sheet and its pages, the key names) that are not status messages: the
// English ones, and the German translations of every text the control has. Inserts are
// written %1, %2 ... (with "!d!" forms) or, where the Host fills them, {3}, {4}.

#include <span>

#include "products/control/ui/string_table.h"

namespace QRavix::UI {

std::span<const MessageText> WindowTextsEnglish();
// German (1031): the window texts and the messages.
std::span<const MessageText> WindowTextsGerman();

}  // namespace QRavix::UI
