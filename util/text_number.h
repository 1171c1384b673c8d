// Conversions between text and numbers that never depend on the process locale (a dialog takes
// the user's locale, which would move the decimal point of printf and atof).
#ifndef TORVANE_UTIL_TEXT_NUMBER_H_
#define TORVANE_UTIL_TEXT_NUMBER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

// Reads `text` the way the C library's atoi does in the "C" locale: leading white space, an
// optional sign, then the longest run of decimal digits; 0 when there are no digits. Saved files
// and typed fields rely on this prefix reading ("12abc" is 12, "abc" is 0), so it stays. A value
// outside the 32-bit range saturates to INT32_MIN or INT32_MAX.
int32_t ParseInt(std::string_view text);

// Reads `text` the way atof does in the "C" locale: leading white space, then the longest prefix
// that forms a decimal or hexadecimal floating-point number, "inf" or "nan"; 0.0 when there is
// none. Overflow gives an infinity, underflow 0.
double ParseDouble(std::string_view text);

// Appends `value` as printf's "%f" would write it in the "C" locale: fixed point, six decimals.
void AppendFixed6(std::string& out, double value);

// Appends `value` as printf's "%d" would.
void AppendInt(std::string& out, int64_t value);

// Convenience forms of the two above.
std::string Fixed6(double value);
std::string IntText(int64_t value);

}  // namespace torvane

#endif  // TORVANE_UTIL_TEXT_NUMBER_H_
