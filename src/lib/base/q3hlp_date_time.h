#pragma once
// Fixed-width texts of the local clock for the trace log.

// Not terminated: date "YYYYMMDD" (8), time "hh:mm" (5); the long forms date "YYYY-MM-DD"
// (10) and time "hh:mm:ss.cc" (11). Either output may be null.
void Q3HlpDateTimeText(char* date, char* time);
void Q3HlpDateTimeTextLong(char* date, char* time);
void Q3HlpDateText(char* date);
void Q3HlpTimeText(char* time);
