#pragma once
// What the recording tests read back from an MP4 file: ffprobe's view of its stream and
// packets, its frames decoded by ffmpeg as RGB, and the PSNR of a frame to a picture.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pgr::recording_test {

// Runs a command and returns its standard output (empty when it could not run).
inline std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 65536> buffer;
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

inline bool HaveFfmpegTools() {
  int status = -1;
  Capture("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1", &status);
  return status == 0;
}

// The video stream's and the container's facts, key=value as ffprobe prints them.
inline std::map<std::string, std::string> ProbeStream(const std::string& path) {
  std::map<std::string, std::string> facts;
  std::istringstream lines(Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                   "stream=codec_name,profile,width,height,pix_fmt:format=duration,format_name:format_tags=title,composer "
                                   "-of default=nw=1 '" + path + "' 2>&1"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

struct Packet {
  double pts = 0;  // seconds
  long long ticks = 0;
  bool key = false;
};

// The video packets in presentation order.
inline std::vector<Packet> ProbePackets(const std::string& path) {
  std::vector<Packet> packets;
  std::istringstream lines(Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts,pts_time,flags "
                                   "-of csv=p=0 '" + path + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    Packet p;
    std::istringstream fields(line);
    std::string ticks, time, flags;
    if (!std::getline(fields, ticks, ',') || !std::getline(fields, time, ',')) continue;
    std::getline(fields, flags, ',');
    p.ticks = std::stoll(ticks);
    p.pts = std::stod(time);
    p.key = flags.find('K') != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

// Every frame decoded as RGB (three bytes a pixel, top row first), in order.
inline std::vector<std::vector<std::uint8_t>> DecodeFrames(const std::string& path, int width, int height) {
  const std::string raw = Capture("ffmpeg -v error -i '" + path +
                                  "' -f rawvideo -pix_fmt rgb24 -fps_mode passthrough - 2>/dev/null");
  const std::size_t frame = static_cast<std::size_t>(width) * height * 3;
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; frame != 0 && at + frame <= raw.size(); at += frame) {
    frames.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                        raw.begin() + static_cast<std::ptrdiff_t>(at + frame));
  }
  return frames;
}

// PSNR in dB over every channel of the pixels `keep` accepts (x, y), 99 when equal.
template <typename Keep>
double Psnr(const std::vector<std::uint8_t>& truth, const std::vector<std::uint8_t>& shown, int width, Keep keep) {
  if (truth.size() != shown.size() || truth.empty()) return 0;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t p = 0; p * 3 < truth.size(); ++p) {
    if (!keep(static_cast<int>(p % width), static_cast<int>(p / width))) continue;
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>(truth[p * 3 + c]) - static_cast<double>(shown[p * 3 + c]);
      sum += d * d;
    }
    count += 3;
  }
  if (count == 0) return 0;
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}
inline double Psnr(const std::vector<std::uint8_t>& truth, const std::vector<std::uint8_t>& shown, int width) {
  return Psnr(truth, shown, width, [](int, int) { return true; });
}

}  // namespace pgr::recording_test
