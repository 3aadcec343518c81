// The dispatcher over the control's application: the registry it consults is the
// application's, and the control's own handlers tell the application which entry they
// serve, so an event naming a handler reaches the control registered for that entry, and
// stops reaching it once the control is unregistered.

#include "products/control/engine/ravix_dispatch.h"

#include <gtest/gtest.h>

#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/status_record.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/control_handlers.h"
#include "products/control/tests/control_app_fixture.h"

namespace {

using pgr::control_test::TestRavix;

class RecordingDispatch : public KxControlDispatch {
 public:
  using KxControlDispatch::KxControlDispatch;
  int passed = 0;

 protected:
  bool PassOn(KxEvent* event) override {
    ++passed;
    delete event;
    return true;
  }
};

TEST(KxRavixControlRegistry, EventsNamingAControlsHandlerReachTheRegisteredControl) {
  TestRavix app;
  KxEnginePhonebookEntry entry;
  CQRavixCtrl control;
  app.RegisterControl(&entry, &control);
  KxRavixControlRegistry registry(app);
  RecordingDispatch dispatch(app, registry);

  KxConnectionLineTcp line(nullptr);
  line.SetKind(2);
  line.SetOwnerEntry(&entry);
  KxHandlerConnectionX handler;
  handler.OnLost(&line);  // binds: the entry comes from the line
  EXPECT_EQ(app.GetOwnerEntry(&handler), &entry);
  control.GetNetworker().ClearCalls();

  dispatch.DispatchEvent(KxEvent::NewArgs(&app, 11039, 0, 0, 0, KxEvent::Ref(&handler)));
  auto calls = control.GetNetworker().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "OnEncryptionNoMatch");
  EXPECT_EQ(calls[0].values[0], 2017);
  EXPECT_EQ(dispatch.passed, 0);
  control.RunUiTasks();
  control.ClearRaised();

  // The application's table ties a translation to the report on the same thread.
  dispatch.TranslateStatusText(u"Connection %s disconnected");
  KxErrorStatus status(&line, 9, u"line1");
  dispatch.ReportStatus(&handler, 1, &status);
  control.RunUiTasks();
  ASSERT_EQ(control.RaisedEvents().size(), 1u);
  EXPECT_EQ(control.RaisedEvents()[0].values[0], 2009);
  EXPECT_EQ(control.RaisedEvents()[0].texts[0], u"Connection line1 disconnected");

  // Unregistered: the event takes the Guest path and the control hears nothing.
  app.UnregisterControl(&entry);
  control.GetNetworker().ClearCalls();
  dispatch.DispatchEvent(KxEvent::NewArgs(&app, 11039, 0, 0, 0, KxEvent::Ref(&handler)));
  EXPECT_TRUE(control.GetNetworker().Calls().empty());
  EXPECT_EQ(dispatch.passed, 1);
}

}  // namespace
