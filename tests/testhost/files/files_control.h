#pragma once
// The file-transfer role's control socket: a Unix stream socket in the test Host's root
// through which a test changes knobs between its steps. One JSON object a line, one
// answer line each:
//
//   {"set": {KNOBS}}   applies the knobs (files_knobs.h) over those in force:
//                      {"ok":true,"set":[...],"not_acting":[...]}, or
//                      {"ok":false,"error":"..."} with nothing changed
//   {"get": "knobs"}   {"ok":true,"knobs":{...}}
//   {"end": true}      {"ok":true}; the serving step ends
//
// Connections are served one after another on a thread of its own.

#include <functional>
#include <string>
#include <thread>

namespace pgr_testhost::files {

class FilesControl {
 public:
  // The answer line (without its line end) to one request line.
  using Handler = std::function<std::string(const std::string& request)>;

  FilesControl() = default;
  ~FilesControl();
  FilesControl(const FilesControl&) = delete;
  FilesControl& operator=(const FilesControl&) = delete;

  // Binds `path` (mode 0600; an old socket there goes first) and starts serving.
  bool Start(const std::string& path, Handler handler, std::string* error);
  void Stop();

 private:
  void Serve();
  void ServeConnection(int fd);

  Handler handler_;
  std::string path_;
  int listen_ = -1;
  int stop_ = -1;  // eventfd
  std::thread thread_;
};

// One request line to a control socket and its answer (tests).
bool FilesControlRequest(const std::string& path, const std::string& request, std::string* answer,
                         std::string* error);

}  // namespace pgr_testhost::files
