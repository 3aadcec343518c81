/*
 * Gathers the control's class, application, type library and event ids, with the list of
 * interfaces to register, into one shared object. Registration and the class-id check of the class
 * object both read it, so they agree on the ids.
 */
#include "products/control/com/sabrel_ids.h"
#include "products/control/module/sabrel_module.h"

namespace QRavix::Module {

const Ids& LibraryIds() {
  // Built on the first call, and once even if several threads arrive together; later calls return
  // the same object.
  static const Ids ids = [] {
    Ids made;
    made.clsid = CLSID_Sabrel20;
    made.appId = APPID_Sabrel;
    made.libId = LIBID_SabrinLib20;
    // Also in the list below, where true marks the dispinterfaces.
    made.eventsIid = DIID__ISabrinControlCP20;
    // The interfaces the type library describes (the private trace interface is not one).
    made.interfaces = {
        {IID__ISabrel20, u"_ISabrel20", false},
        {IID_ISabrinCore20, u"ISabrinCore20", false},
        {DIID__ISabrinControlCP20, u"_ISabrinControlCP20", true},
        {DIID__ISabrinEvents, u"_ISabrinEvents", true},
        {IID_ISabrinEventParam, u"ISabrinEventParam", false},
        {IID_ISabrinLoginData, u"ISabrinLoginData", false},
        {IID_ISabrinLoginNACData, u"ISabrinLoginNACData", false},
        {IID_ISabrinFont, u"ISabrinFont", false},
        {IID_ISabrinFileBoxAction, u"ISabrinFileBoxAction", false},
        {IID_ISabrinFileTransferStatus, u"ISabrinFileTransferStatus", false},
        {IID_ISabrinRcArea, u"ISabrinRcArea", false},
        {IID_ISabrinShortcut, u"ISabrinShortcut", false},
        {IID_ISabrinSkinSupport, u"ISabrinSkinSupport", false},
        {IID_ISabrinQfmOptions, u"ISabrinQfmOptions", false},
    };
    return made;
  }();
  return ids;
}

}  // namespace QRavix::Module
