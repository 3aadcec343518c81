// The test Host's file-box step: `send filebox command=1 mask=0 name=C:\Box\a.txt size=0`
// puts a file into the Host's box (command 2 withdraws it, 3 asks for one with `to=`);
// '_' in a name stands for a blank.

#include "host.h"
#include "host_file_box.h"
#include "host_rc_commands.h"

namespace pgr_testhost {

int Host::SendFileBox(const Step& s) {
  namespace fb = filebox;
  fb::FileBoxAction action;
  action.values[0] = static_cast<std::uint32_t>(Num(s, "command", 1));
  action.values[1] = static_cast<std::uint32_t>(Num(s, "mask", 0));
  const unsigned long long size = Num(s, "size", 0);
  action.values[4] = static_cast<std::uint32_t>(size);
  action.values[5] = static_cast<std::uint32_t>(size >> 32);
  action.name = fb::ScriptName(s.Get("name"));
  action.secondName = fb::ScriptName(s.Get("to"));
  const Bytes record = rc::HostRecord({fb::WriteFileBoxAction(action)});
  return SendRecord(s, record, "97 action " + std::to_string(action.values[0]) + " " + s.Get("name"));
}

}  // namespace pgr_testhost
