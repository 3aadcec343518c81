#pragma once
// The control's application as the dispatcher's registry, so that the application's
// ProcessEventI, ReportStatus, TranslateStatusText and remote-control window hooks can
// forward to one KxControlDispatch built over it:
//
//   KxRavixControlRegistry registry_{*this};
//   KxControlDispatch dispatch_{*this, registry_};
//   bool ProcessEventI(KxEvent* e) override { NoteDeliveryThread(); return dispatch_.DispatchEvent(e); }

#include "products/control/engine/app_ravix.h"
#include "products/control/engine/control_dispatch.h"

class KxRavixControlRegistry final : public KxControlRegistry {
 public:
  explicit KxRavixControlRegistry(KxAppRavix& app) : app_(app) {}
  CQRavixCtrl* FindControl(void* entry) override {
    return app_.FindControl(static_cast<KxEnginePhonebookEntry*>(entry));
  }
  CQRavixCtrl* FindControlFor(Kx* object) override { return app_.FindControlFor(object); }
  bool UseDriver(QRavix::X::Networker* driver) override { return app_.UseDriver(driver); }
  void SetCurrentControl(CQRavixCtrl* control) override { app_.SetCurrentControl(control); }
  KxStatusTextTable& GetStatusTextTable() override { return app_.GetStatusTextTable(); }

 private:
  KxAppRavix& app_;
};
