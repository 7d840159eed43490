// The wide-character string functions GoogleTest uses, which DJGPP's C library lacks.
#pragma once

#include <cstddef>
#include <cwctype>

inline std::size_t wcslen(const wchar_t* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

inline int wcscmp(const wchar_t* a, const wchar_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

inline const wchar_t* wcsstr(const wchar_t* haystack, const wchar_t* needle) {
  if (*needle == 0) return haystack;
  for (; *haystack != 0; ++haystack) {
    const wchar_t* h = haystack;
    const wchar_t* n = needle;
    while (*n != 0 && *h == *n) {
      ++h;
      ++n;
    }
    if (*n == 0) return haystack;
  }
  return nullptr;
}

// GoogleTest compares case-insensitively only in ASCII.
inline wint_t towlower(wint_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }
