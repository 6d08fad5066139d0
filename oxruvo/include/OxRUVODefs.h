// Export macro and the few Windows base types the portable headers use.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(OXRUVO_BUILDING)
#define OXRUVO_API __declspec(dllexport)
#else
#define OXRUVO_API __declspec(dllimport)
#endif
#else
#define OXRUVO_API
#endif

#if defined(_WIN32)
// Same type as the platform's own typedef, so <windows.h> may come before or after.
typedef unsigned long DWORD;
#else
typedef std::uint32_t DWORD;
#endif
