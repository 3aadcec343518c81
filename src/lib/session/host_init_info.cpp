#include "lib/session/host_init_info.h"

#include <algorithm>

namespace {

// Every failure once the record's length is known: logged, and the whole record is skipped.
std::uint16_t Short(BinaryReader& r, const char* what, std::uint16_t whole) {
  r.Logger().Log("RetInitInfoCmd: not enough space for reading %s", what);
  r.RestoreEnd();
  return whole;
}

std::uint16_t Refuse(HostInitInfo* out) {
  *out = {};
  return 0;
}

}  // namespace

std::uint16_t RetInitInfoCmd(BinaryReader& r, HostInitInfo* out) {
  *out = {};
  HostInitInfo& info = *out;
  CodecLog& log = r.Logger();

  r.Read16(&info.hostVersion);
  r.Read16(&info.interfaceVersion);
  r.Read8(&info.hostType);
  r.ReadBytes(info.hostMark.data(), info.hostMark.size());
  r.Read16(&info.maxPacket);
  r.Read32(&info.featureList);
  r.ReadBytes(info.hostBlock.data(), info.hostBlock.size());
  r.ReadBytes(info.loginMask.data(), info.loginMask.size());
  r.Read8(&info.hostError);
  r.Read32(&info.buildNumber);
  if (r.Failed()) return Refuse(out);
  if (r.Position() != 82) {
    r.ReportError("Parsed bytes assert: actual %u expected %u", r.Position(), 82u);
    return Refuse(out);
  }
  if (!(info.featureList & FL_EXTENDED_FEATURE_LIST)) return 82;

  if (!r.TryRead32(&info.featureListEx)) {
    log.Log("RetInitInfoCmd: not enough space for reading host features extended");
    return Refuse(out);
  }
  if (!(info.featureListEx & FLMX_VAR_INIT_INFO)) {
    if (r.Position() != 86) {
      r.ReportError("Parsed bytes assert: actual %u expected %u", r.Position(), 86u);
      return Refuse(out);
    }
    return 86;
  }

  std::uint16_t v = 0;
  if (!r.TryRead16(&v)) {
    log.Log("RetInitInfoCmd: not enough space for reading var length");
    return Refuse(out);
  }
  if (v < 87 || v + 1u > r.Length()) {
    log.Log("RetInitInfoCmd: invalid record length %d, source size %d", v, r.Length());
    return Refuse(out);
  }
  const auto whole = static_cast<std::uint16_t>(v + 1);
  r.SetEnd(whole);

  const bool var = (info.featureListEx & FLMX_VAR_INIT_INFO) != 0;
  const bool ext2 = (info.featureListEx & FLMX_EXT2_FEATURE_LIST) != 0;
  if (var != ext2) {
    log.Log("RetInitInfoCmd: incompatible settings FLMX_VAR_INIT_INFO=%u, FLMX_EXT2_FEATURE_LIST=%u, both cleared.",
            var ? 1u : 0u, ext2 ? 1u : 0u);
    info.featureListEx &= ~(FLMX_VAR_INIT_INFO | FLMX_EXT2_FEATURE_LIST);
  }
  if (!(info.featureListEx & FLMX_VAR_INIT_INFO)) {
    log.Log("RetInitInfoCmd: without variant info");
    r.RestoreEnd();
    return whole;
  }

  if (!r.TryRead32(&info.hostOsVersion) || !r.TryRead32(&info.hostOsVersionMask))
    return Short(r, "host os version or host os version mask", whole);
  std::uint16_t m = 0;
  if (!r.TryRead16(&m)) return Short(r, "error message length", whole);
  const std::size_t take = std::min<std::size_t>(m, r.Left());
  info.errorMessage.assign(reinterpret_cast<const char*>(r.Current()), std::min(take, kHostErrorMessageMax));
  r.TrySkip(take);

  if (!r.TryRead32(&info.featureListEx2)) return Short(r, "host features extended 2", whole);
  std::uint16_t more = 0;
  if (!r.TryRead16(&more)) return Short(r, "init info more length", whole);
  // The block's length counts from its first field, of which 6 bytes are read already.
  const std::size_t moreEnd = r.Position() + (more >= 6 ? more - 6u : 0u);
  r.SetEnd(std::min<std::size_t>(moreEnd, whole));
  if (!r.TryRead16(&info.cacheBlocks)) return Short(r, "cache blocks", whole);
  if (!r.TryRead32(&info.featureListEx3)) return Short(r, "host features extended 3", whole);
  if (!r.TrySkip4()) return Short(r, "reserved", whole);
  if (!r.TryRead16(&info.screenWidth)) return Short(r, "screen width", whole);
  if (!r.TryRead16(&info.screenHeight)) return Short(r, "screen height", whole);
  if (!r.TryRead16(&info.screenFlags)) return Short(r, "screen flags", whole);
  if (!r.TryReadBytes(info.modelId.data(), info.modelId.size())) return Short(r, "model id", whole);
  if (!r.TrySkip(32)) return Short(r, "reserved model id", whole);
  if (!r.TryRead34Bytes(info.computerName.data())) return Short(r, "computer name", whole);
  r.SetEnd(whole);
  // Newer Hosts put further fields at the end of the block; they are skipped.
  if (r.Position() < moreEnd) {
    if (!r.TrySkip(moreEnd - r.Position())) return Short(r, "rest of InitInfoMore", whole);
  } else if (r.Position() > moreEnd) {
    log.Log("RetInitInfoCmd: reading after InitInfoMore end!!");
    r.RestoreEnd();
    return whole;
  }

  // The groups that follow are each read when the record goes on.
  if (r.Left() > 0) {
    if (!r.TryRead32Bytes(info.hostName.data())) return Short(r, "host name", whole);
  }
  if (r.Left() > 0) {
    if (!r.TryRead64(&info.hostTime)) return Short(r, "host time", whole);
    if (!ReadMessageWithArgs(r, &info.message)) return Short(r, "message and args", whole);
    if (!r.TryRead16(&info.flags2fa) || !r.TryRead16(&info.codeLength2fa))
      return Short(r, "2fa flags and length", whole);
  }
  if (r.Left() > 0) {
    if (!r.TryRead16(&info.monitorCount)) return Short(r, "MonitorCount", whole);
    if (!r.TryRead16(&info.monitorPrimary)) return Short(r, "MonitorPrimary", whole);
  }
  if (r.Left() > 0) {
    if (!r.TryReadText16(&info.nacDirectDomainName)) return Short(r, "NACDirectDomainName", whole);
  }
  if (r.Left() > 0) {
    if (!r.TryReadText16(&info.nacDirectDomainUrl)) return Short(r, "NACDirectDomainURL", whole);
  }
  if (r.Left() > 0) {
    if (!r.TryReadText16(&info.nacDirectDomainHostName)) return Short(r, "NACDirectDomainHostName", whole);
    if (!r.TryRead64(&info.nacConnectionHostId)) return Short(r, "m_NACDirectConnectionHostId", whole);
  }
  r.RestoreEnd();
  return whole;
}

std::uint16_t ReadRetInitInfoCmd(const std::uint8_t* data, std::size_t length, HostInitInfo* out, CodecLog* log,
                                 CodecErrorHandler handler) {
  BinaryReader r(data, length, log, handler);
  if (!GenericUnwrap(r, kRetInitInfoCmdCode, kRetInitInfoMinimum)) {
    *out = {};
    return 0;
  }
  return RetInitInfoCmd(r, out);
}
