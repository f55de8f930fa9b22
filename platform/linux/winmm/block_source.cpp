// The block-coded WAVE formats (IMA ADPCM, Microsoft ADPCM, GSM 6.10) decoded
// in the layer, one block at a time, with libsndfile's decoders, to 16-bit
// signed PCM at the record's rate and channels: the samples sox gives for the
// same file, to the last bit.
//
// libsndfile reads a file, so it is given one through its virtual I/O: a
// WAVE header made from the record, whose data chunk runs to the end of the
// "file", followed by the blocks as they are queued. It reads each block only
// when asked for its samples, so the file need hold no more than the header
// and the block being decoded. Without the library these formats are
// refused, as a system without the codec refuses them.
#include "sndfile_library.h"
#include "source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace winmm {

namespace {

void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

class BlockSource : public Source {
public:
    BlockSource(const Sndfile& sf, const WAVEFORMATEX* wfx)
        : sf_(sf), format_{SND_PCM_FORMAT_S16, wfx->nChannels, wfx->nSamplesPerSec},
          blockBytes_(wfx->nBlockAlign),
          framesPerBlock_(reinterpret_cast<const IMAADPCMWAVEFORMAT*>(wfx)->wSamplesPerBlock) {
        // As many blocks as libsndfile counts the frames and bytes of in an
        // int (beyond, its frame count goes negative and it refuses the
        // file), an even number of them (it rounds an odd MS ADPCM data size
        // up): 12 hours at 48 kHz, then another "file" begins.
        const size_t record = sizeof(WAVEFORMATEX) + wfx->cbSize, pad = record & 1;
        const uint64_t headerBytes = 12 + 8 + record + pad + 8;
        blocksPerFile_ = std::min((INT32_MAX - headerBytes) / blockBytes_, uint64_t{INT32_MAX} / framesPerBlock_) &
                         ~uint64_t{1};
        const uint64_t dataBytes = blocksPerFile_ * blockBytes_;
        header_ = "RIFF";
        PutLe32(header_, static_cast<uint32_t>(headerBytes - 8 + dataBytes));
        header_ += "WAVEfmt ";
        PutLe32(header_, static_cast<uint32_t>(record));
        header_.append(reinterpret_cast<const char*>(wfx), record);
        header_.append(pad, '\0');
        header_ += "data";
        PutLe32(header_, static_cast<uint32_t>(dataBytes));
        block_.reserve(blockBytes_);
        pcm_.resize(size_t{framesPerBlock_} * format_.channels);
    }

    // True when libsndfile takes the record: tried on a block of zeros,
    // which every one of these formats decodes (to silence).
    bool Works() {
        block_.assign(blockBytes_, 0);
        bool ok = Open();
        Reset();
        return ok;
    }

    void Feed(const void* data, size_t size) override {
        data_ = static_cast<const unsigned char*>(data);
        left_ = size;
    }

    Pull Next(Chunk& chunk) override {
        while (left_ > 0) {
            // A block split between two buffers is joined here.
            size_t take = std::min(blockBytes_ - block_.size(), left_);
            block_.insert(block_.end(), data_, data_ + take);
            data_ += take;
            left_ -= take;
            if (block_.size() < blockBytes_) break;
            size_t frames = Decode();
            block_.clear();
            if (frames > 0) {
                chunk = {pcm_.data(), frames};
                return Pull::Frames;
            }
        }
        return Pull::NeedInput;
    }

    // A last block cut short by the end of the data is not heard.
    bool Pending() const override { return !block_.empty() || left_ > 0; }
    PcmFormat Format() const override { return format_; }

    // GSM carries its filters from one block to the next: a new handle
    // starts them afresh.
    void Reset() override {
        file_.reset();
        block_.clear();
        left_ = 0;
    }

private:
    // Decodes block_ into pcm_; the frames it gave.
    size_t Decode() {
        if (!file_) {
            if (!Open()) return 0;
        } else {
            blockIndex_++;
        }
        sf_count_t got = sf_.readf_short(file_.get(), pcm_.data(), framesPerBlock_);
        // The "file" is used up: the next block starts another.
        if (blockIndex_ + 1 == blocksPerFile_) file_.reset();
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

    // libsndfile reads the header and the first block (the one gathered) as
    // it opens.
    bool Open() {
        blockIndex_ = 0;
        at_ = 0;
        SF_VIRTUAL_IO io{&FileLength, &Seek, &Read, &Write, &Tell};
        SF_INFO info{};
        file_ = SndfileHandle(sf_.open_virtual(&io, SFM_READ, &info, this), SndfileClose{&sf_});
        return file_ != nullptr;
    }

    // The virtual file: the header, then block number blockIndex_ of this
    // handle's; nothing else can be read.
    static sf_count_t FileLength(void* self) {
        auto* s = static_cast<BlockSource*>(self);
        return static_cast<sf_count_t>(s->header_.size() + s->blocksPerFile_ * s->blockBytes_);
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        auto* s = static_cast<BlockSource*>(self);
        sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->at_ + offset : FileLength(self) + offset;
        if (to < 0) return -1;
        s->at_ = to;
        return to;
    }
    static sf_count_t Tell(void* self) { return static_cast<BlockSource*>(self)->at_; }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Read(void* out, sf_count_t count, void* self) {
        auto* s = static_cast<BlockSource*>(self);
        const uint64_t at = static_cast<uint64_t>(s->at_), headerBytes = s->header_.size();
        const unsigned char* from = nullptr;
        uint64_t left = 0;
        if (at < headerBytes) {
            from = reinterpret_cast<const unsigned char*>(s->header_.data()) + at;
            left = headerBytes - at;
        } else {
            const uint64_t start = headerBytes + s->blockIndex_ * s->blockBytes_;
            if (at >= start && at < start + s->block_.size()) {
                from = s->block_.data() + (at - start);
                left = start + s->block_.size() - at;
            }
        }
        const uint64_t want = static_cast<uint64_t>(std::max<sf_count_t>(count, 0));
        const size_t n = static_cast<size_t>(std::min(left, want));
        if (n > 0) std::memcpy(out, from, n);
        s->at_ += static_cast<sf_count_t>(n);
        return static_cast<sf_count_t>(n);
    }

    const Sndfile& sf_;
    PcmFormat format_;
    size_t blockBytes_;
    WORD framesPerBlock_;
    std::string header_;          // RIFF, fmt with the record, data
    uint64_t blocksPerFile_ = 0;  // what the data chunk holds
    SndfileHandle file_{nullptr, SndfileClose{nullptr}};
    uint64_t blockIndex_ = 0;  // of the block in block_, in file_
    sf_count_t at_ = 0;        // where libsndfile reads next
    const unsigned char* data_ = nullptr;
    size_t left_ = 0;
    std::vector<unsigned char> block_;  // the block being gathered
    std::vector<int16_t> pcm_;          // the last block, decoded
};

}  // namespace

std::unique_ptr<Source> MakeBlockSource(const WAVEFORMATEX* wfx) {
    const Sndfile* sf = SndfileLibrary();
    if (sf == nullptr) return nullptr;
    auto source = std::make_unique<BlockSource>(*sf, wfx);
    if (!source->Works()) return nullptr;
    return source;
}

}  // namespace winmm
