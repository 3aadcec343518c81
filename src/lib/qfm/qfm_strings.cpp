#include "lib/qfm/qfm_strings.h"

#include <algorithm>
#include <iterator>

namespace {

// The error texts of the transfer engine, as the error table names them.
constexpr QfmStringResource kStrings[] = {
    {5216, u"No Error"},
    {5217, u"Syntax error"},
    {5218, u"Invalid command"},
    {5219, u"Memory error"},
    {5220, u"Script busy"},
    {5221, u"Command cancelled"},
    {5222, u"Script not initialized"},
    {5223, u"Error opening log file"},
    {5224, u"Error writing log file"},
    {5225, u"Invalid log version"},
    {5226, u"User does not have read rights"},
    {5227, u"User does not have write rights"},
    {5229, u"Folder not empty"},
    {5230, u"Path does not exist"},
    {5231, u"File does not exist"},
    {5232, u"Program timeout"},
    {5233, u"File already exist"},
    {5234, u"Read-only File"},
    {5235, u"Hidden file"},
    {5236, u"System file"},
    {5237, u"Skipped due to timestamp"},
    {5239, u"Timestamp and name identical, other attributtes differ"},
    {5240, u"Error opening file for read"},
    {5241, u"Skipped due to date"},
    {5242, u"Error opening file for write"},
    {5243, u"Skipped due to attribute"},
    {5244, u"Skipping file"},
    {5245, u"File is locked"},
    {5246, u"Disk full"},
    {5247, u"I/O Error"},
    {5248, u"Communication Error"},
    {5254, u"Internal error"},
    {5541, u"Command not supported by host"},
};

}  // namespace

std::span<const QfmStringResource> QfmStringResources() { return kStrings; }

std::u16string_view QfmLoadString(std::uint16_t id) {
  const auto* found = std::lower_bound(
      std::begin(kStrings), std::end(kStrings), id,
      [](const QfmStringResource& s, std::uint16_t wanted) { return s.id < wanted; });
  return found != std::end(kStrings) && found->id == id ? found->text : std::u16string_view();
}
