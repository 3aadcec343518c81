#pragma once
// The interface ids of the control's small COM objects, as the auxiliary objects' code
// names them: the type library's ids.

#include "products/control/com/sabrel_ids.h"

namespace QRavix::AuxIds {

inline constexpr IID kEventParam = IID_ISabrinEventParam;
inline constexpr IID kLoginData = IID_ISabrinLoginData;
inline constexpr IID kLoginNacData = IID_ISabrinLoginNACData;
inline constexpr IID kFont = IID_ISabrinFont;
inline constexpr IID kFileBoxAction = IID_ISabrinFileBoxAction;
inline constexpr IID kFileTransferStatus = IID_ISabrinFileTransferStatus;
inline constexpr IID kRcArea = IID_ISabrinRcArea;
inline constexpr IID kShortcut = IID_ISabrinShortcut;
inline constexpr IID kSkinSupport = IID_ISabrinSkinSupport;
inline constexpr IID kQfmOptions = IID_ISabrinQfmOptions;

}  // namespace QRavix::AuxIds
