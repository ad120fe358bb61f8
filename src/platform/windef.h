// Basic types shared by every header of the platform layer.
//
// The rest of the program was written against Windows-shaped interfaces; these are the
// scalar types those interfaces speak. Widths follow the original platform (DWORD is 32-bit),
// except that handles and message parameters are pointer-sized on 64-bit Linux.
#pragma once

#include <cstdint>

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using MMRESULT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD_PTR = uintptr_t;
using HRESULT = int32_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// A window of the in-process window table (user32.h). 0 is no window.
using HWND = uintptr_t;

// An icon of the program, a handle of the Qt glue's icon table (platform/qt/QtIcons.h).
// 0 is no icon.
using HICON = uintptr_t;
