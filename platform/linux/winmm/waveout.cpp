// The wave-out functions: argument and handle checks, header flags, the
// queue of written buffers and their done notifications. Each open device
// has one worker thread that does the output; the caller's requests reach it
// under the device's mutex.
#include "waveout.h"

#include "alsa_output.h"
#include "device_list.h"
#include "open_failure.h"
#include "source.h"
#include "wave_format.h"

#include <mmsystem.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace winmm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the worker looks at the output while audio is in flight.
constexpr milliseconds kPoll{10};
// A stream that holds less than ALSA's start threshold is started once no
// buffer has been written for this long (a short clip, or the very end).
constexpr milliseconds kStartGrace{3};
constexpr milliseconds kForever{-1};
// An output that has played nothing for this long while holding audio has died.
constexpr milliseconds kStalled{2000};

class Device {
public:
    Device(HWND window, std::unique_ptr<AlsaOutput> output, std::unique_ptr<Source> source)
        : window_(window), output_(std::move(output)), source_(std::move(source)) {}

    ~Device() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Start(HWAVEOUT handle) {
        handle_ = handle;
        try {
            worker_ = std::thread(&Device::Run, this);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void Post(UINT message, LPARAM lParam) {
        if (window_ != nullptr) PostMessageA(window_, message, reinterpret_cast<WPARAM>(handle_), lParam);
    }

    MMRESULT Prepare(WAVEHDR* header) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        header->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Unprepare(WAVEHDR* header) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        header->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Write(WAVEHDR* header) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return MMSYSERR_INVALHANDLE;
            if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
            if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
            if (dead_) return MMSYSERR_NODRIVER;
            header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
            queue_.push_back(header);
            lastWrite_ = Clock::now();
            poke_ = poke_ || stage_.frames == 0;  // a worker with frames to write needs no nudge
        }
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    enum class Command { Pause, Restart, Reset };

    // Pause, restart and reset return once the worker has acted on them.
    MMRESULT Request(Command command) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        commands_.push_back(command);
        uint64_t ticket = ++requested_;
        wake_.notify_all();
        acted_.wait(lock, [&] { return handled_ >= ticket; });
        return dead_ ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
    }

    MMRESULT Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return MMSYSERR_INVALHANDLE;
            if (!queue_.empty() || !entries_.empty()) return WAVERR_STILLPLAYING;
            closing_ = true;
            quit_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        output_.reset();  // closes the PCM on the caller's thread, the worker being gone
        Post(MM_WOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    }

private:
    // A buffer handed to the source. Its end is the output frame whose
    // playing makes it done; Awaiting: its last bytes wait for the frame that
    // the next buffer completes.
    struct Entry {
        enum State { Feeding, Awaiting, Known };
        WAVEHDR* header;
        State state;
        uint64_t end;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!commands_.empty()) {
                Command command = commands_.front();
                commands_.pop_front();
                Act(command);
                ++handled_;
                acted_.notify_all();
            }
            if (quit_) return;
            poke_ = false;
            milliseconds wait = Step();
            auto ready = [&] { return quit_ || poke_ || !commands_.empty(); };
            if (wait == kForever)
                wake_.wait(lock, ready);
            else
                wake_.wait_for(lock, wait, ready);
        }
    }

    void Act(Command command) {
        switch (command) {
        case Command::Pause:
            if (!paused_ && !dead_) output_->Pause();
            paused_ = true;
            break;
        case Command::Restart:
            if (paused_ && !dead_) output_->Resume();
            paused_ = false;
            lastProgress_ = Clock::now();
            break;
        case Command::Reset:
            stage_ = {};
            formatPending_ = false;
            if (!dead_) output_->Drop();
            source_->Reset();
            ReturnAll();
            paused_ = false;
            break;
        }
    }

    // One round of output work; returns how long to sleep before the next.
    milliseconds Step() {
        if (dead_ || paused_) return kForever;
        if (output_->Played() == output_->Written()) lastProgress_ = Clock::now();  // idle until now
        while (stage_.frames > 0 || Refill()) {
            snd_pcm_sframes_t n = output_->Write(stage_.data, stage_.frames);
            if (n < 0) return Die();
            stage_.data = static_cast<const unsigned char*>(stage_.data) + n * output_->FrameBytes();
            stage_.frames -= static_cast<size_t>(n);
            if (stage_.frames > 0) break;  // the output is full
        }
        if (dead_) return kForever;
        if (stage_.frames == 0 && Clock::now() - lastWrite_ >= kStartGrace && output_->StartIfWaiting() < 0)
            return Die();
        if (output_->Update() < 0) return Die();
        uint64_t played = output_->Played();
        Clock::time_point now = Clock::now();
        if (played != lastPlayed_ || played == output_->Written()) {
            lastPlayed_ = played;
            lastProgress_ = now;
        } else if (now - lastProgress_ > kStalled) {
            return Die();  // it takes audio and plays none of it
        }
        while (!entries_.empty() && entries_.front().state == Entry::Known && entries_.front().end <= played) {
            Finish(entries_.front().header);
            entries_.pop_front();
        }
        if (formatPending_ && played >= output_->Written()) {
            // Everything in the old format has been heard: switch.
            formatPending_ = false;
            if (output_->Configure(pendingFormat_) < 0) return Die();
            return milliseconds{0};
        }
        if (entries_.empty() && queue_.empty() && stage_.frames == 0 && !formatPending_) return kForever;
        if (stage_.frames == 0 && output_->Written() > played && Clock::now() - lastWrite_ < kStartGrace)
            return kStartGrace;
        if (!entries_.empty() && entries_.front().state == Entry::Known && output_->Rate() > 0) {
            auto due = milliseconds((entries_.front().end - played) * 1000 / output_->Rate() + 1);
            return std::clamp(due, milliseconds{2}, kPoll);
        }
        return kPoll;
    }

    // Draws the next frames from the source into stage_, feeding it queued
    // buffers as it asks; false when there is nothing to write for now.
    bool Refill() {
        while (!formatPending_) {
            Source::Chunk chunk;
            switch (source_->Next(chunk)) {
            case Source::Pull::Frames:
                stage_ = chunk;
                SetEnds(false, output_->Written() + chunk.frames);
                return true;
            case Source::Pull::NewFormat: {
                PcmFormat format = source_->Format();
                if (!output_->Configured()) {
                    if (output_->Configure(format) < 0) {
                        Die();
                        return false;
                    }
                } else if (format != output_->Format()) {
                    formatPending_ = true;
                    pendingFormat_ = format;
                }
                break;
            }
            case Source::Pull::NeedInput:
                // Nothing pending: every byte fed is in the frames output.
                // Nothing more queued: bytes still waiting for a frame count
                // as played with what has been output so far.
                if (!source_->Pending() || queue_.empty()) {
                    SetEnds(true, output_->Written());
                } else if (!entries_.empty() && entries_.back().state == Entry::Feeding) {
                    entries_.back().state = Entry::Awaiting;
                }
                if (queue_.empty()) return false;
                entries_.push_back({queue_.front(), Entry::Feeding, 0});
                queue_.pop_front();
                source_->Feed(entries_.back().header->lpData, entries_.back().header->dwBufferLength);
                break;
            }
        }
        return false;
    }

    // Gives an end to the entries still waiting for one (they are the last
    // ones): the Awaiting ones, and the one being fed too if FeedingToo.
    void SetEnds(bool feedingToo, uint64_t end) {
        for (auto it = entries_.rbegin(); it != entries_.rend() && it->state != Entry::Known; ++it)
            if (it->state == Entry::Awaiting || feedingToo) {
                it->state = Entry::Known;
                it->end = end;
            }
    }

    void Finish(WAVEHDR* header) {
        header->dwFlags = (header->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
        Post(MM_WOM_DONE, reinterpret_cast<LPARAM>(header));
    }

    // Every queued buffer comes back at once, in order.
    void ReturnAll() {
        for (const Entry& e : entries_) Finish(e.header);
        entries_.clear();
        for (WAVEHDR* header : queue_) Finish(header);
        queue_.clear();
    }

    // The output failed beyond repair: give everything back so that nothing
    // waits for it, and refuse further buffers.
    milliseconds Die() {
        output_->Drop();
        stage_ = {};
        ReturnAll();
        dead_ = true;
        return kForever;
    }

    const HWND window_;
    HWAVEOUT handle_ = nullptr;
    std::unique_ptr<AlsaOutput> output_;
    std::unique_ptr<Source> source_;
    std::thread worker_;

    std::mutex mutex_;
    std::condition_variable wake_;   // the worker: something to do
    std::condition_variable acted_;  // the callers: a request was handled
    std::deque<WAVEHDR*> queue_;     // written, not handed to the source yet
    std::deque<Entry> entries_;      // handed to the source, not done yet
    std::deque<Command> commands_;
    uint64_t requested_ = 0;
    uint64_t handled_ = 0;
    Clock::time_point lastWrite_{};
    bool poke_ = false;
    bool quit_ = false;
    bool closing_ = false;
    bool paused_ = false;
    bool dead_ = false;

    // The worker's own (under the mutex as well, which it holds while working).
    Source::Chunk stage_;  // frames drawn from the source, not yet written
    uint64_t lastPlayed_ = 0;
    Clock::time_point lastProgress_{};
    bool formatPending_ = false;
    PcmFormat pendingFormat_;
};

// The live handles. Handles are never reused, so a stale one finds nothing.
class Registry {
public:
    HWAVEOUT Add(std::shared_ptr<Device> device) {
        std::lock_guard<std::mutex> lock(mutex_);
        HWAVEOUT handle = reinterpret_cast<HWAVEOUT>(++last_);
        devices_.emplace(handle, std::move(device));
        return handle;
    }

    std::shared_ptr<Device> Find(HWAVEOUT handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(handle);
        return it == devices_.end() ? nullptr : it->second;
    }

    void Remove(HWAVEOUT handle) {
        std::shared_ptr<Device> doomed;  // destroyed after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end()) return;
        doomed = std::move(it->second);
        devices_.erase(it);
    }

    std::map<HWAVEOUT, std::shared_ptr<Device>> TakeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(devices_);
    }

private:
    std::mutex mutex_;
    std::map<HWAVEOUT, std::shared_ptr<Device>> devices_;
    uintptr_t last_ = 0;
};

Registry& Devices() {
    static Registry registry;
    return registry;
}

MMRESULT OpenError(int err) {
    switch (err) {
    case -EBUSY: return MMSYSERR_ALLOCATED;
    case -ENOMEM: return MMSYSERR_NOMEM;
    // A PCM that names no card, as "default" does on a machine without one.
    case -ENOENT:
    case -ENODEV:
    case -ENXIO: return MMSYSERR_BADDEVICEID;
    default: return MMSYSERR_NODRIVER;
    }
}

MMRESULT HeaderArgs(LPWAVEHDR pwh, UINT cbwh) {
    return pwh == nullptr || cbwh != sizeof(WAVEHDR) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

struct ErrorText {
    MMRESULT code;
    const char* text;
};

const ErrorText kErrorTexts[] = {
    {MMSYSERR_NOERROR, "no error"},
    {MMSYSERR_ERROR, "unspecified error"},
    {MMSYSERR_BADDEVICEID, "no such device"},
    {MMSYSERR_NOTENABLED, "the driver is not enabled"},
    {MMSYSERR_ALLOCATED, "the device is busy"},
    {MMSYSERR_INVALHANDLE, "invalid device handle"},
    {MMSYSERR_NODRIVER, "the output device failed"},
    {MMSYSERR_NOMEM, "out of memory"},
    {MMSYSERR_NOTSUPPORTED, "not supported"},
    {MMSYSERR_BADERRNUM, "unknown error number"},
    {MMSYSERR_INVALFLAG, "invalid flag"},
    {MMSYSERR_INVALPARAM, "invalid parameter"},
    {MMSYSERR_HANDLEBUSY, "the handle is in use"},
    {WAVERR_BADFORMAT, "the device cannot play this format"},
    {WAVERR_STILLPLAYING, "buffers are still playing"},
    {WAVERR_UNPREPARED, "the buffer is not prepared"},
    {WAVERR_SYNC, "the device is synchronous"},
};

}  // namespace

void ResetForTests() { Devices().TakeAll(); }

}  // namespace winmm

using winmm::Devices;

UINT waveOutGetNumDevs(void) { return static_cast<UINT>(winmm::PlaybackPcms().size()); }

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) {
    if (pwoc == nullptr) return MMSYSERR_INVALPARAM;
    std::string name;
    if (!winmm::PcmForDevice(uDeviceID, name)) return MMSYSERR_BADDEVICEID;
    WAVEOUTCAPSA caps{};
    caps.vDriverVersion = 0x0100;
    std::strncpy(caps.szPname, name.c_str(), MAXPNAMELEN - 1);
    caps.wChannels = 2;
    std::memcpy(pwoc, &caps, std::min<size_t>(cbwoc, sizeof caps));
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    if (pszText == nullptr || cchText == 0) return MMSYSERR_INVALPARAM;
    // The last open's failure in ALSA's words, when that is what is asked about.
    if (std::string words; winmm::OpenFailureText(mmrError, words)) {
        std::strncpy(pszText, words.c_str(), cchText - 1);
        pszText[cchText - 1] = '\0';
        return MMSYSERR_NOERROR;
    }
    for (const auto& e : winmm::kErrorTexts) {
        if (e.code != mmrError) continue;
        std::strncpy(pszText, e.text, cchText - 1);
        pszText[cchText - 1] = '\0';
        return MMSYSERR_NOERROR;
    }
    pszText[0] = '\0';
    return MMSYSERR_BADERRNUM;
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR,
                     DWORD fdwOpen) {
    DWORD callback = fdwOpen & CALLBACK_TYPEMASK;
    const DWORD known = CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT;
    if ((callback != CALLBACK_NULL && callback != CALLBACK_WINDOW) || (fdwOpen & ~known)) return MMSYSERR_INVALFLAG;
    bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    if (pwfx == nullptr || (!query && phwo == nullptr)) return MMSYSERR_INVALPARAM;

    winmm::ForgetOpenFailure();
    std::string name;
    if (!winmm::PcmForDevice(uDeviceID, name)) return MMSYSERR_BADDEVICEID;
    winmm::StreamFormat format;
    if (MMRESULT r = winmm::ParseFormat(pwfx, format)) return r;

    std::unique_ptr<winmm::AlsaOutput> output;
    if (int err = winmm::AlsaOutput::Open(name, output); err < 0) {
        winmm::KeepOpenFailure(name, err, winmm::OpenError(err));
        return winmm::OpenError(err);
    }
    // MPEG sets the output up once the decoder has found the stream's own
    // format; a query tries the record's.
    if (!format.mpeg || query) {
        int err = output->Configure(format.pcm);
        if (err == -EBUSY || err == -ENOMEM) return winmm::OpenError(err);
        if (err < 0) return WAVERR_BADFORMAT;
    }
    if (query) return MMSYSERR_NOERROR;

    std::unique_ptr<winmm::Source> source;
    if (format.mpeg)
        source = winmm::MakeMpegSource();
    else if (format.blocks)
        source = winmm::MakeBlockSource(pwfx);
    else
        source = winmm::MakePcmSource(format.pcm, format.frameBytes, format.order);
    // Without its decoder a block-coded format is one the device cannot play.
    if (!source) return format.blocks ? WAVERR_BADFORMAT : MMSYSERR_NOMEM;
    HWND window = callback == CALLBACK_WINDOW ? reinterpret_cast<HWND>(dwCallback) : nullptr;
    auto device = std::make_shared<winmm::Device>(window, std::move(output), std::move(source));
    HWAVEOUT handle = Devices().Add(device);
    if (!device->Start(handle)) {
        Devices().Remove(handle);
        return MMSYSERR_NOMEM;
    }
    *phwo = handle;
    device->Post(MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    MMRESULT r = device->Close();
    if (r == MMSYSERR_NOERROR) Devices().Remove(hwo);
    return r;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (winmm::HeaderArgs(pwh, cbwh) || pwh->lpData == nullptr) return MMSYSERR_INVALPARAM;
    return device->Prepare(pwh);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = winmm::HeaderArgs(pwh, cbwh)) return r;
    return device->Unprepare(pwh);
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    auto device = Devices().Find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (winmm::HeaderArgs(pwh, cbwh) || (pwh->lpData == nullptr && pwh->dwBufferLength > 0))
        return MMSYSERR_INVALPARAM;
    return device->Write(pwh);
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    return device ? device->Request(winmm::Device::Command::Pause) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    return device ? device->Request(winmm::Device::Command::Restart) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    auto device = Devices().Find(hwo);
    return device ? device->Request(winmm::Device::Command::Reset) : MMSYSERR_INVALHANDLE;
}
