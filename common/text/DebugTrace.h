// One diagnostic line to the debugger output (OutputDebugStringA on Windows, the
// standard error stream elsewhere): "<program file>><pid>:<tid>::<message>" with
// the IDs as eight upper-case hex digits and the message formatted printf-style,
// at most 1024 characters. Carriage returns become blanks and line feeds commas;
// one line feed ends the line. No other effect.
//
// It depends on nothing outside common/, so every program of the system may link
// it (Meltic does).
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KORVANE_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KORVANE_PRINTF_LIKE(fmt, args)
#endif

void DebugTrace(const char* pszFormat, ...) KORVANE_PRINTF_LIKE(1, 2);
