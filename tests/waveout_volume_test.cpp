// The volume scale of outputs without a volume of their own: each sample
// format's values scaled by each channel's gain, in place.
#include "winmm/volume_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using winmm::PcmFormat;
using winmm::Volume;

// Values as samples of Size bytes in either byte order.
template <class T>
std::vector<unsigned char> Bytes(const std::vector<T>& Values, unsigned Size, bool Little) {
    std::vector<unsigned char> Out;
    for (T V : Values) {
        unsigned char Raw[sizeof(T)];
        std::memcpy(Raw, &V, sizeof Raw);  // the host is little-endian
        for (unsigned i = 0; i < Size; i++) Out.push_back(Raw[Little ? i : Size - 1 - i]);
    }
    return Out;
}

TEST(VolumeScale, EachFormatAndChannel) {
    // Left at one half, right at one quarter (0x8000 and 0x4000 of 0xFFFF).
    const Volume V = Volume::FromWord(0x40008000);
    const double L = 0x8000 / 65535.0, R = 0x4000 / 65535.0;
    const auto Round = [](double X) { return static_cast<int64_t>(std::llround(X)); };
    struct Case {
        snd_pcm_format_t Format;
        unsigned Size;
        bool Little;
        std::vector<int64_t> In;  // stereo frames, as signed values
        bool Unsigned = false;
    };
    const Case Cases[] = {
        {SND_PCM_FORMAT_S16_LE, 2, true, {32767, -32768, -1, 1, 1000, -1000}},
        {SND_PCM_FORMAT_S16_BE, 2, false, {32767, -32768, -1, 1, 1000, -1000}},
        {SND_PCM_FORMAT_S24_3LE, 3, true, {8388607, -8388608, -3, 3}},
        {SND_PCM_FORMAT_S24_LE, 4, true, {8388607, -8388608, -3, 3}},
        {SND_PCM_FORMAT_S32_LE, 4, true, {2147483647, -2147483647 - 1, -5, 5}},
        {SND_PCM_FORMAT_U8, 1, true, {127, -128, 0, 1, -1, 10}, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(snd_pcm_format_name(C.Format));
        std::vector<int64_t> Stored = C.In, Want;
        for (size_t i = 0; i < C.In.size(); i++) Want.push_back(Round(C.In[i] * (i % 2 == 0 ? L : R)));
        const int64_t Offset = C.Unsigned ? 128 : 0;
        for (int64_t& S : Stored) S += Offset;
        for (int64_t& S : Want) S += Offset;
        std::vector<unsigned char> Data = Bytes(Stored, C.Size, C.Little);
        winmm::Scale(Data.data(), C.In.size() / 2, PcmFormat{C.Format, 2, 8000}, V);
        std::vector<unsigned char> Expected = Bytes(Want, C.Size, C.Little);
        // (S24_LE's top byte carries the sign, as the value's own bytes do.)
        EXPECT_EQ(Data, Expected);
    }
}

TEST(VolumeScale, FloatsMonoAndFull) {
    std::vector<float> F = {1.0f, -0.5f};
    winmm::Scale(F.data(), 1, PcmFormat{SND_PCM_FORMAT_FLOAT_LE, 2, 8000}, Volume::FromWord(0x4000FFFF));
    EXPECT_FLOAT_EQ(F[0], 1.0f);
    EXPECT_FLOAT_EQ(F[1], -0.5f * 0x4000 / 65535.0f);
    std::vector<double> D = {0.25, -1.0};
    winmm::Scale(D.data(), 2, PcmFormat{SND_PCM_FORMAT_FLOAT64_LE, 1, 8000}, Volume::FromWord(0xFFFF2000));
    EXPECT_DOUBLE_EQ(D[0], 0.25 * 0x2000 / 65535.0);  // mono: the left word's gain
    EXPECT_DOUBLE_EQ(D[1], -1.0 * 0x2000 / 65535.0);
    std::vector<int16_t> Silent = {1234, -1234};
    winmm::Scale(Silent.data(), 1, PcmFormat{SND_PCM_FORMAT_S16_LE, 2, 8000}, Volume::FromWord(0));
    EXPECT_EQ(Silent, (std::vector<int16_t>{0, 0}));
}

// A-law and mu-law go through 16-bit linear: every code's value survives the
// way there and back, every 16-bit value comes back within half its step,
// and a scaled code stands for the scaled value.
TEST(VolumeScale, G711CodesThroughLinear) {
    for (snd_pcm_format_t Format : {SND_PCM_FORMAT_A_LAW, SND_PCM_FORMAT_MU_LAW}) {
        SCOPED_TRACE(snd_pcm_format_name(Format));
        ASSERT_TRUE(winmm::Scalable(Format));
        for (int Code = 0; Code < 256; Code++) {
            const int Value = winmm::DecodeG711(Format, static_cast<unsigned char>(Code));
            EXPECT_EQ(winmm::DecodeG711(Format, winmm::EncodeG711(Format, Value)), Value) << "code " << Code;
        }
        for (int Value = -32768; Value <= 32767; Value++) {
            const int Back = winmm::DecodeG711(Format, winmm::EncodeG711(Format, Value));
            ASSERT_LE(std::abs(Back - Value), std::max(16, std::abs(Value) / 16)) << "value " << Value;
        }
        std::vector<unsigned char> Codes(256);
        for (int Code = 0; Code < 256; Code++) Codes[Code] = static_cast<unsigned char>(Code);
        winmm::Scale(Codes.data(), 256, PcmFormat{Format, 1, 8000}, Volume::FromWord(0x8000));
        for (int Code = 0; Code < 256; Code++) {
            const double Want = winmm::DecodeG711(Format, static_cast<unsigned char>(Code)) * (0x8000 / 65535.0);
            const int Got = winmm::DecodeG711(Format, Codes[Code]);
            EXPECT_LE(std::abs(Got - Want), std::max(16.0, std::abs(Want) / 16)) << "code " << Code;
        }
    }
}

}  // namespace
