// The Linux wave-out layer's own driver messages: what WAVEOUTCAPSA cannot
// hold about a device (its name is cut to MAXPNAMELEN, and nothing in it
// says whether a server's sink or an ALSA PCM is behind it), the whole list
// at once, and a device chosen by name.
//
// With a sound server, -1 is its default sink, 0 and up its sinks in its
// order and then ALSA's playback PCMs; without one, ALSA's "default" PCM and
// ALSA's PCMs alone.
//
//   ALSAPCMINFOA Info;
//   waveOutMessage((HWAVEOUT)(UINT_PTR)uDeviceID, WODM_ALSA_GETPCMINFO,
//                  (DWORD_PTR)&Info, sizeof Info);
// fills in one device; MMSYSERR_BADDEVICEID for a device that is not there,
// MMSYSERR_MOREDATA when the name or the description did not fit (both are
// then cut short, and still terminated).
//
//   ALSAPCMINFOA List[64]; DWORD Count = 64;
//   waveOutMessage((HWAVEOUT)(UINT_PTR)WAVE_MAPPER, WODM_ALSA_GETDEVICES,
//                  (DWORD_PTR)List, (DWORD_PTR)&Count);
// fills in every device, the mapper first, from one look at the server and
// at ALSA (where asking device by device would look again for each);
// Count is then the number of devices. MMSYSERR_MOREDATA when there were
// more than Count: the first Count are filled in, and Count says how many
// there are.
//
//   UINT uDeviceID;
//   waveOutMessage((HWAVEOUT)(UINT_PTR)WAVE_MAPPER, WODM_ALSA_FINDDEVICE,
//                  (DWORD_PTR)"hdmi", (DWORD_PTR)&uDeviceID);
// looks a name up as a user types it: a sink's name exactly, else a sink's
// description without regard to case, else the name of an ALSA PCM that
// ALSA's configuration defines, listed or not ("hw:0", "plug:null",
// "pulse:SINK"), which is then opened as ALSA would open it. The number it
// gives stands for what was found for the rest of the process, to hand to
// waveOutOpen and the other device calls: a sink found by name stays that
// sink even if the server's list changes meanwhile (when the sink is gone
// by then, the open fails and says so). MMSYSERR_BADDEVICEID when neither
// the server nor ALSA knows the name. It lists nothing but the sinks.
//
//   waveOutMessage((HWAVEOUT)(UINT_PTR)WAVE_MAPPER, WODM_ALSA_SETMEDIA,
//                  (DWORD_PTR)"tone.wav", (DWORD_PTR)"sounds/tone.wav");
// names what the streams opened from now on play, for the sound server's
// mixer: media.name (0 or "": the program's name) and media.filename (0 or
// "": none).
#pragma once

#include <mmsystem.h>

#define WODM_ALSA_GETPCMINFO (DRV_USER + 0x100)
#define WODM_ALSA_GETDEVICES (DRV_USER + 0x101)
#define WODM_ALSA_FINDDEVICE (DRV_USER + 0x102)
#define WODM_ALSA_SETMEDIA (DRV_USER + 0x103)

#pragma pack(push, 1)
typedef struct tagALSAPCMINFOA {
    char szName[256];         // what a user types: the sink's or the PCM's whole name ("" for -1 with a server)
    char szDescription[256];  // the sink's description, or ALSA's with its lines joined with ", "
    BOOL fNeedsSlave;         // a plugin that plays only through another PCM
    UINT uDeviceID;           // the device's number: WAVE_MAPPER, 0, 1, ...
    BOOL fSink;               // the server's sink (for -1: the server's default)
    BOOL fDefault;            // -1, and the device it plays on where listed
} ALSAPCMINFOA;
#pragma pack(pop)
