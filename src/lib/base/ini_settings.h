#pragma once
// Typed readers of the engine's tuning settings. Each read writes the request and the
// value in force into the trace log, so a saved log shows the settings in effect.

#include <cstdint>

std::uint16_t GetIniFileInt(const char* section, const char* key, std::uint16_t defaultValue);
std::uint16_t GetIniFileString(const char* section, const char* key, const char* defaultText,
                               char* buffer, std::uint16_t size);
std::uint8_t GetIniFileBool(const char* section, const char* key, std::uint8_t defaultValue);
