#pragma once
// Outside XML readers for tests of files written in the readable name mode: xmllint's
// well-formedness check, and Python's xml.etree with every attribute of every element.
// Both are run as programs, so a test shows what any other reader makes of our files.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kx_xml_test {

inline std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  *status = pclose(pipe);
  return output;
}

// Empty when xmllint finds the file well-formed; else its complaint.
inline std::string XmllintComplaint(const std::string& path) {
  int status = 0;
  const std::string output = RunCommand("xmllint --noout '" + path + "' 2>&1", &status);
  if (status == 0) return "";
  return output.empty() ? "xmllint failed with status " + std::to_string(status) : output;
}

// One attribute as Python's xml.etree read it.
struct OutsideAttribute {
  std::string element;  // the tag name
  std::string name;
  std::string value;    // UTF-8
};

// Every attribute of every element in document order, as xml.etree reads them; *error
// receives Python's complaint when it cannot parse the file (the list is then empty).
inline std::vector<OutsideAttribute> PythonAttributes(const std::string& path, std::string* error) {
  // Values travel as hexadecimal UTF-8, so no character of theirs can be lost on the way.
  static constexpr char kScript[] =
      "import sys, xml.etree.ElementTree as E\n"
      "for e in E.parse(sys.argv[1]).getroot().iter():\n"
      "  for k, v in e.attrib.items():\n"
      "    print(e.tag.encode().hex(), k.encode().hex(), v.encode('utf-8', 'surrogatepass').hex())\n";
  const std::string script = path + ".etree.py";
  if (std::FILE* file = std::fopen(script.c_str(), "wb")) {
    std::fputs(kScript, file);
    std::fclose(file);
  }
  int status = 0;
  const std::string output = RunCommand("python3 '" + script + "' '" + path + "' 2>&1", &status);
  std::remove(script.c_str());
  std::vector<OutsideAttribute> attributes;
  if (status != 0) {
    if (error) *error = output.empty() ? "python3 failed" : output;
    return attributes;
  }
  if (error) error->clear();
  auto unhex = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  };
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    attributes.push_back({unhex(line.substr(0, a)), unhex(line.substr(a + 1, b - a - 1)),
                          unhex(line.substr(b + 1))});
  }
  return attributes;
}

}  // namespace kx_xml_test
