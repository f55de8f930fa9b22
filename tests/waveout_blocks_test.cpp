// The block-coded formats in the wave-out layer: which records it takes, and
// that buffers which split a block play as if they had not.
#include "waveout_support.h"

#include <unistd.h>

#include <cstring>

using namespace wotest;

namespace {

using Record = std::string;

// Copies the record's raw bytes, so that formats of different sizes, even one with a table after
// its header, can share one test table.
template <typename T>
Record Bytes(const T& record) {
    return Record(reinterpret_cast<const char*>(&record), sizeof record);
}

// The sample count is derived from the block size: each channel has a 4-byte header that holds one
// sample, and every later byte holds two. Ima(1, 256) gives 252 * 2 + 1 = 505, and so does Ima(2,
// 512).
IMAADPCMWAVEFORMAT Ima(WORD channels, WORD blockAlign) {
    IMAADPCMWAVEFORMAT f{};
    f.wfx = Pcm(WAVE_FORMAT_IMA_ADPCM, channels, 22050, 4);
    f.wfx.nBlockAlign = blockAlign;
    f.wfx.cbSize = 2;
    f.wSamplesPerBlock = static_cast<WORD>((blockAlign - 4 * channels) * 2 / channels + 1);
    return f;
}

GSM610WAVEFORMAT Gsm() {
    GSM610WAVEFORMAT f{};
    f.wfx = Pcm(WAVE_FORMAT_GSM610, 1, 8000, 0);
    f.wfx.nBlockAlign = 65;
    // 8000 samples a second in blocks of 320 is 25 blocks of 65 bytes, or 1625 bytes.
    f.wfx.nAvgBytesPerSec = 1625;
    f.wfx.cbSize = 2;
    f.wSamplesPerBlock = 320;
    return f;
}

// Microsoft ADPCM with its seven standard coefficient pairs.
Record Ms(WORD channels, WORD blockAlign) {
    const short coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    WAVEFORMATEX f = Pcm(WAVE_FORMAT_ADPCM, channels, 22050, 4);
    f.nBlockAlign = blockAlign;
    // The extra bytes are two WORDs and seven pairs of shorts: 4 + 28 = 32.
    f.cbSize = 32;
    Record r = Bytes(f);
    // Each channel's 7-byte header carries two samples, so Ms(2, 1024) gives (1024 - 14) * 2 / 2 +
    // 2 = 1012.
    WORD head[2] = {static_cast<WORD>((blockAlign - 7 * channels) * 2 / channels + 2), 7};
    r.append(reinterpret_cast<const char*>(head), sizeof head);
    r.append(reinterpret_cast<const char*>(coefficients), sizeof coefficients);
    return r;
}

// Points into the string, so the result is valid only while the record lives unchanged.
const WAVEFORMATEX* AsFormat(const Record& r) { return reinterpret_cast<const WAVEFORMATEX*>(r.data()); }

// Callers name T explicitly because it cannot be deduced from a lambda; once named, the lambda
// converts to the function pointer. The record is taken by value, so the change touches only this
// copy.
template <typename T>
Record With(T record, void (*change)(T&)) {
    change(record);
    return Bytes(record);
}

TEST_F(WaveOutTest, BlockRecordsThatDoNotAddUpAreRefused) {
    // Overwrites one WORD at a byte offset. The extra fields start at 18: samples per block there,
    // the pair count at 20, the pairs from 22, so 22 + 4 is the first number of the second pair.
    auto msWith = [](size_t at, WORD value) {
        Record r = Ms(2, 1024);
        std::memcpy(&r[at], &value, sizeof value);
        return r;
    };
    const struct {
        const char* what;
        Record record;
    } cases[] = {
        {"IMA without its samples per block", With<IMAADPCMWAVEFORMAT>(Ima(1, 256), [](auto& f) { f.wfx.cbSize = 0; })},
        {"IMA samples per block one too many",
         With<IMAADPCMWAVEFORMAT>(Ima(1, 256), [](auto& f) { f.wSamplesPerBlock++; })},
        {"IMA block not whole groups of four bytes per channel",
         With<IMAADPCMWAVEFORMAT>(Ima(2, 512), [](auto& f) { f.wfx.nBlockAlign = 514; })},
        {"IMA block of headers only", With<IMAADPCMWAVEFORMAT>(Ima(1, 256), [](auto& f) {
             f.wfx.nBlockAlign = 4;
             // One sample is what the formula gives for a 4-byte mono block, so the count agrees
             // and only the lack of data is left to refuse.
             f.wSamplesPerBlock = 1;
         })},
        {"IMA of 3 bits", With<IMAADPCMWAVEFORMAT>(Ima(1, 256), [](auto& f) { f.wfx.wBitsPerSample = 3; })},
        {"IMA of three channels", Bytes(Ima(3, 384))},
        {"MS ADPCM with its coefficients cut off", [] {
             Record r = Ms(2, 1024);
             // Sets the low byte, turning 32 into 4: the record then claims the two WORDs but no
             // pairs.
             r[16] = 4;  // cbSize
             return r;
         }()},
        {"MS ADPCM with six coefficient pairs", msWith(20, 6)},
        {"MS ADPCM with a coefficient of its own", msWith(22 + 4, 500)},
        {"MS ADPCM samples per block one too few", msWith(18, 1011)},
        {"MS ADPCM block smaller than its headers", [] {
             Record r = Ms(2, 1024);
             // The count again fits the block, (14 - 14) * 2 / 2 + 2 = 2, so it cannot be the
             // cause of the refusal.
             WORD align = 14, samples = 2;
             std::memcpy(&r[12], &align, 2);
             std::memcpy(&r[18], &samples, 2);
             return r;
         }()},
        {"GSM of 64-byte blocks", With<GSM610WAVEFORMAT>(Gsm(), [](auto& f) { f.wfx.nBlockAlign = 64; })},
        {"GSM of 160 samples per block", With<GSM610WAVEFORMAT>(Gsm(), [](auto& f) { f.wSamplesPerBlock = 160; })},
        {"GSM in stereo", With<GSM610WAVEFORMAT>(Gsm(), [](auto& f) { f.wfx.nChannels = 2; })},
        {"GSM without its samples per block", With<GSM610WAVEFORMAT>(Gsm(), [](auto& f) { f.wfx.cbSize = 1; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWAVEOUT h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, kCapture, AsFormat(c.record), reinterpret_cast<DWORD_PTR>(Window), 0,
                              CALLBACK_WINDOW),
                  WAVERR_BADFORMAT);
        // A query must refuse the same record as a real open, here through the mapper.
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, AsFormat(c.record), 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
        EXPECT_EQ(h, nullptr);
    }
    for (const Record& good : {Bytes(Ima(1, 256)), Bytes(Ima(2, 2048)), Ms(1, 1024), Ms(2, 2048), Bytes(Gsm())}) {
        EXPECT_EQ(waveOutOpen(nullptr, kNull, AsFormat(good), 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR)
            << AsFormat(good)->wFormatTag;
    }
}

// IMA ADPCM blocks of noise with valid headers (a step index of 0 to 88).
std::string ImaBlocks(size_t blocks, size_t blockBytes, WORD channels) {
    std::string data = Noise(blocks * blockBytes, 3);
    for (size_t b = 0; b < blocks; b++)
        for (WORD c = 0; c < channels; c++) {
            char* head = &data[b * blockBytes + 4 * c];
            // The cast matters where char is signed: byte 0xFF must become 255 % 89 = 77, not stay
            // -1.
            head[2] = static_cast<char>(static_cast<unsigned char>(head[2]) % 89);
            head[3] = 0;
        }
    return data;
}

// A block that two buffers share is decoded once whole; a last block cut
// short is not heard, and its buffer still comes back.
TEST_F(WaveOutTest, BlocksSplitBetweenBuffersPlayWhole) {
    const IMAADPCMWAVEFORMAT f = Ima(2, 512);
    const std::string data = ImaBlocks(40, 512, 2);
    auto play = [&](const std::string& bytes, size_t bufferBytes) {
        // Removes the previous run's capture, so each result holds one playback only.
        unlink(Capture().c_str());
        HWAVEOUT h = Open(kCapture, &f.wfx);
        EXPECT_TRUE(PlayRing(h, bytes, bufferBytes));
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        return ReadFile(Capture());
    };
    // Buffers of four whole blocks give the reference for the split runs below.
    const std::string whole = play(data, 512 * 4);
    EXPECT_EQ(whole.size(), 40u * f.wSamplesPerBlock * 4);
    EXPECT_TRUE(play(data, 700) == whole) << "buffers of 700 bytes, which split blocks";
    EXPECT_TRUE(play(data + data.substr(0, 300), 700) == whole) << "a cut-off block at the end";
}

// A reset forgets the block being gathered and what GSM carries from one
// block into the next: the same bytes then play as they did the first time.
TEST_F(WaveOutTest, ResetStartsTheDecoderAfresh) {
    const GSM610WAVEFORMAT f = Gsm();
    const std::string data = Noise(65 * 30, 4);
    HWAVEOUT h = Open(kCapture, &f.wfx);
    // Ten whole blocks and 20 bytes of an eleventh, which stay pending until the reset.
    WAVEHDR* part = Prepared(h, data.substr(0, 65 * 10 + 20));
    ASSERT_EQ(waveOutWrite(h, part, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return Count(MM_WOM_DONE) == 1; }));
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    const size_t before = ReadFile(Capture()).size();
    // Only the ten whole blocks are heard: 6400 bytes of 16-bit mono.
    EXPECT_EQ(before, 10u * 320 * 2);
    EXPECT_TRUE(PlayRing(h, data, 65 * 7));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    const std::string all = ReadFile(Capture());
    // Must hold before the comparison, which reads from offset 6400 on.
    ASSERT_EQ(all.size(), before + 30u * 320 * 2);
    // Compares the first ten blocks after the reset with the ten before it. Leftover bytes would
    // shift the block boundaries, and leftover decoder state would alter the samples.
    EXPECT_TRUE(all.compare(before, before, all, 0, before) == 0) << "the second start differs from the first";
}

}  // namespace
