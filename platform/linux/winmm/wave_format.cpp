// Wave format records: every PCM layout a WAVE file can carry, MPEG audio,
// the block-coded IMA ADPCM, Microsoft ADPCM and GSM 6.10, and whole FLAC,
// Ogg Vorbis, Ogg Opus, AIFF, AU, CAF and RIFX streams.
#include "wave_format.h"

#include <iterator>

namespace winmm {

namespace {

snd_pcm_format_t SampleFormat(WORD tag, WORD bits) {
    switch (tag) {
    case WAVE_FORMAT_PCM:
        switch (bits) {
        case 8: return SND_PCM_FORMAT_U8;
        case 16: return SND_PCM_FORMAT_S16_LE;
        case 24: return SND_PCM_FORMAT_S24_3LE;
        case 32: return SND_PCM_FORMAT_S32_LE;
        }
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        if (bits == 32) return SND_PCM_FORMAT_FLOAT_LE;
        if (bits == 64) return SND_PCM_FORMAT_FLOAT64_LE;
        break;
    case WAVE_FORMAT_ALAW:
        if (bits == 8) return SND_PCM_FORMAT_A_LAW;
        break;
    case WAVE_FORMAT_MULAW:
        if (bits == 8) return SND_PCM_FORMAT_MU_LAW;
        break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// A whole stream that libsndfile decodes: FLAC, Ogg, or a container of
// PCM (AIFF, AU, CAF, RIFX).
bool IsWholeStream(WORD tag) {
    switch (tag) {
    case WAVE_FORMAT_FLAC:
    case WAVE_FORMAT_VORBIS:
    case WAVE_FORMAT_OPUS:
    case WAVE_FORMAT_CHIME_AIFF:
    case WAVE_FORMAT_CHIME_AU:
    case WAVE_FORMAT_CHIME_CAF:
    case WAVE_FORMAT_CHIME_RIFX: return true;
    default: return false;
    }
}

bool IsMpegRate(DWORD rate) {
    for (DWORD r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        if (rate == r) return true;
    return false;
}

// WAVE files put the centre and LFE before the rear pair (FL FR FC LFE BL BR,
// then SL SR for 7.1); ALSA's surround PCMs put them after (FL FR RL RR FC
// LFE, then SL SR). Without the swap a 5.1 file's centre comes out rear left.
std::vector<size_t> ChannelOrder(WORD channels, DWORD mask) {
    const DWORD Surround51 = 0x3F, Surround51Side = 0x60F, Surround71 = 0x63F;
    if (channels == 6 && (mask == Surround51 || mask == Surround51Side)) return {0, 1, 4, 5, 2, 3};
    if (channels == 8 && mask == Surround71) return {0, 1, 4, 5, 2, 3, 6, 7};
    return {};
}

// The speaker layout that a record without a channel mask stands for.
DWORD DefaultMask(WORD channels) {
    if (channels == 6) return 0x3F;
    if (channels == 8) return 0x63F;
    return 0;
}

// The seven coefficient pairs of Microsoft ADPCM. The decoder knows only
// these; a record with others would be decoded wrong, so it is refused.
constexpr ADPCMCOEFSET kAdpcmCoefficients[] = {{256, 0},  {512, -256}, {0, 0},     {192, 64},
                                               {240, 0},  {460, -208}, {392, -232}};

// True when the record's block holds exactly wSamplesPerBlock frames: a
// record that claims otherwise would have the decoder read past a block's
// end or leave part of it unheard.
bool IsBlockRecord(const WAVEFORMATEX* wfx) {
    const WORD ch = wfx->nChannels, align = wfx->nBlockAlign;
    if (wfx->cbSize < sizeof(WORD)) return false;
    const WORD samples = reinterpret_cast<const IMAADPCMWAVEFORMAT*>(wfx)->wSamplesPerBlock;
    switch (wfx->wFormatTag) {
    case WAVE_FORMAT_IMA_ADPCM:
        // A 4-byte header per channel, then 4-byte groups of eight 4-bit
        // samples, channel by channel; the header holds the first sample.
        if (wfx->wBitsPerSample != 4 || ch > 2 || align <= 4 * ch || align % (4 * ch) != 0) return false;
        return samples == (align - 4 * ch) * 2 / ch + 1;
    case WAVE_FORMAT_ADPCM: {
        // A 7-byte header per channel holding the first two samples, then
        // 4-bit samples, interleaved.
        if (wfx->wBitsPerSample != 4 || ch > 2 || align <= 7 * ch) return false;
        if (samples != (align - 7 * ch) * 2 / ch + 2) return false;
        const auto* ms = reinterpret_cast<const ADPCMWAVEFORMAT*>(wfx);
        const size_t count = std::size(kAdpcmCoefficients);
        if (wfx->cbSize < 2 * sizeof(WORD) + count * sizeof(ADPCMCOEFSET) || ms->wNumCoef != count) return false;
        for (size_t i = 0; i < count; i++)
            if (ms->aCoef[i].iCoef1 != kAdpcmCoefficients[i].iCoef1 ||
                ms->aCoef[i].iCoef2 != kAdpcmCoefficients[i].iCoef2)
                return false;
        return true;
    }
    case WAVE_FORMAT_GSM610:
        // Two 33-byte frames of 160 samples in 65 bytes: Microsoft's packing.
        return ch == 1 && align == 65 && samples == 320;
    }
    return false;
}

}  // namespace

MMRESULT ParseFormat(const WAVEFORMATEX* wfx, StreamFormat& out) {
    if (wfx->nChannels == 0 || wfx->nSamplesPerSec == 0) return WAVERR_BADFORMAT;
    out = StreamFormat{};
    WORD tag = wfx->wFormatTag;

    if (tag == WAVE_FORMAT_MPEGLAYER3 || tag == WAVE_FORMAT_MPEG) {
        WORD extra = tag == WAVE_FORMAT_MPEGLAYER3 ? MPEGLAYER3_WFX_EXTRA_BYTES
                                                   : sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
        if (wfx->cbSize < extra || wfx->nChannels > 2) return WAVERR_BADFORMAT;
        if (tag == WAVE_FORMAT_MPEGLAYER3 && !IsMpegRate(wfx->nSamplesPerSec)) return WAVERR_BADFORMAT;
        out.mpeg = true;
        out.pcm = {SND_PCM_FORMAT_S16, wfx->nChannels, wfx->nSamplesPerSec};
        out.frameBytes = 2u * wfx->nChannels;
        return MMSYSERR_NOERROR;
    }

    if (tag == WAVE_FORMAT_IMA_ADPCM || tag == WAVE_FORMAT_ADPCM || tag == WAVE_FORMAT_GSM610) {
        if (!IsBlockRecord(wfx)) return WAVERR_BADFORMAT;
        out.blocks = true;
        out.pcm = {SND_PCM_FORMAT_S16, wfx->nChannels, wfx->nSamplesPerSec};
        out.frameBytes = 2u * wfx->nChannels;
        return MMSYSERR_NOERROR;
    }

    if (IsWholeStream(tag)) {
        // The stream's bytes as they come, in no blocks; FLAC and the
        // containers deeper than 16 bits come out in 32.
        if (wfx->nBlockAlign != 1 || wfx->nChannels > 8) return WAVERR_BADFORMAT;
        const bool deep = tag != WAVE_FORMAT_VORBIS && tag != WAVE_FORMAT_OPUS && wfx->wBitsPerSample > 16;
        out.stream = true;
        out.pcm = {deep ? SND_PCM_FORMAT_S32 : SND_PCM_FORMAT_S16, wfx->nChannels, wfx->nSamplesPerSec};
        out.frameBytes = (deep ? 4u : 2u) * wfx->nChannels;
        return MMSYSERR_NOERROR;
    }

    DWORD mask = DefaultMask(wfx->nChannels);
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (wfx->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return WAVERR_BADFORMAT;
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
        mask = ext->dwChannelMask;
        tag = static_cast<WORD>(ext->SubFormat.Data1[0] | ext->SubFormat.Data1[1] << 8);
        if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) return WAVERR_BADFORMAT;
    }
    snd_pcm_format_t format = SampleFormat(tag, wfx->wBitsPerSample);
    if (format == SND_PCM_FORMAT_UNKNOWN) return WAVERR_BADFORMAT;
    size_t frameBytes = size_t{wfx->nChannels} * (wfx->wBitsPerSample / 8);
    if (wfx->nBlockAlign != frameBytes) return WAVERR_BADFORMAT;
    out.pcm = {format, wfx->nChannels, wfx->nSamplesPerSec};
    out.frameBytes = frameBytes;
    out.order = ChannelOrder(wfx->nChannels, mask);
    return MMSYSERR_NOERROR;
}

}  // namespace winmm
