/*
 * Turns the text of a volume into the packed value for both channels. ReadVolume picks the scale
 * by the suffix, has ReadNumber parse what is left, and converts the number to an amplitude from 0
 * to 1. Volume is written only on success.
 */
#include "Volume.h"

#include <cctype>
#include <cmath>

namespace {

// A decimal number with an optional sign and fraction, read by hand: the C
// library's reading of a decimal point follows the locale.
bool ReadNumber(const String& Text, double& Value) {
    size_t I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) Negative = Text[I++] == '-';
    double Whole = 0, Scale = 1;
    bool Digits = false, Point = false;
    for (; I < Text.size(); I++) {
        const char C = Text[I];
        if (C == '.' && !Point) {
            Point = true;
        } else if (C >= '0' && C <= '9') {
            Digits = true;
            // Digits gather as one integer while Scale tracks the point: "12.5" gives 125 times
            // 0.1.
            if (Point) Scale /= 10;
            Whole = Whole * 10 + (C - '0');
        } else {
            return false;
        }
    }
    // Refuses "", "-" and ".", which pass the loop without a digit.
    if (!Digits) return false;
    Value = (Negative ? -Whole : Whole) * Scale;
    return true;
}

bool EndsWithDecibels(const String& Text) {
    return Text.size() >= 2 && std::tolower(static_cast<unsigned char>(Text[Text.size() - 2])) == 'd' &&
           std::tolower(static_cast<unsigned char>(Text.back())) == 'b';
}

}  // namespace

bool ReadVolume(const String& Text, DWORD& Volume) {
    double Amplitude = 0, Number = 0;
    if (EndsWithDecibels(Text)) {
        if (!ReadNumber(Text.substr(0, Text.size() - 2), Number) || Number > 0) return false;
        Amplitude = std::pow(10.0, Number / 20);
    } else {
        const bool Percent = !Text.empty() && Text.back() == '%';
        if (!ReadNumber(Percent ? Text.substr(0, Text.size() - 1) : Text, Number)) return false;
        if (Number < 0 || Number > 100) return false;
        Amplitude = std::pow(Number / 100, 3);
    }
    // The range checks above keep this within 16 bits. For 50 percent, 0.125 * 65535 rounds to
    // 8192 (0x2000), packed as 0x20002000.
    const DWORD Channel = static_cast<DWORD>(std::lround(Amplitude * 0xFFFF));
    Volume = Channel << 16 | Channel;
    return true;
}
