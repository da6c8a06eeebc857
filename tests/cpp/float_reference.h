// Float texts by brute force, to check the encoder's formatter against: the
// shortest digits that read back, found with printf's correctly rounded
// digits and strtod, in the layout that number_format.h documents. Shared by
// the C++ tests and the format_float fuzz target.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tamsel_test {

inline bool reads_back(const std::string& text, double x) {
  return std::strtod(text.c_str(), nullptr) == x;
}

// The shortest digits that read back to x > 0 and their decimal exponent (of
// the first digit). For n = 1, 2, ...: the n-digit decimal nearest to x, or
// when that does not read back, its neighbour on the other side of x (the
// interval that reads back is lopsided below a power of two). The first n with
// a candidate that reads back gives the digits, the nearer candidate first.
inline void reference_digits(double x, std::string& digits, int& exponent) {
  for (int n = 1; n <= 17; ++n) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", n - 1, x);
    const char* e_pos = std::strchr(text, 'e');
    std::string mantissa;
    for (const char* c = text; c != e_pos; ++c) {
      if (*c != '.') mantissa += *c;
    }
    int e = std::atoi(e_pos + 1);
    if (!reads_back(text, x)) {
      unsigned long long m = std::strtoull(mantissa.c_str(), nullptr, 10);
      m = std::strtod(text, nullptr) > x ? m - 1 : m + 1;
      const std::string other = std::to_string(m);
      const int scale = e - n + 1;  // the value is m * 10**scale
      if (!reads_back(other + "e" + std::to_string(scale), x)) continue;
      mantissa = other;
      e = scale + static_cast<int>(other.size()) - 1;
    }
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    digits = mantissa;
    exponent = e;
    return;
  }
  std::abort();  // 17 digits always read back
}

// Those digits in the layout that number_format.h documents.
inline std::string reference_text(double x) {
  std::string out = std::signbit(x) ? "-" : "";
  x = std::fabs(x);
  if (x == 0) return out + "0.0";
  std::string d;
  int e;
  reference_digits(x, d, e);
  const int n = static_cast<int>(d.size());
  if (e < -5 || e > 15) {
    out += d.substr(0, 1) + (n > 1 ? "." + d.substr(1) : "") + (e > 0 ? "e+" : "e-") +
           std::to_string(std::abs(e));
  } else if (e < 0) {
    out += "0." + std::string(static_cast<size_t>(-e - 1), '0') + d;
  } else if (e < n - 1) {
    out += d.substr(0, static_cast<size_t>(e + 1)) + "." + d.substr(static_cast<size_t>(e + 1));
  } else {
    out += d + std::string(static_cast<size_t>(e - n + 1), '0') + ".0";
  }
  return out;
}

}  // namespace tamsel_test
