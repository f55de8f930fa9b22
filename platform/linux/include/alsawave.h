// The Linux wave-out layer's own driver message: what WAVEOUTCAPSA cannot
// hold about the ALSA PCM behind a device (its name is cut to MAXPNAMELEN).
//   ALSAPCMINFOA Info;
//   waveOutMessage((HWAVEOUT)(UINT_PTR)uDeviceID, WODM_ALSA_GETPCMINFO,
//                  (DWORD_PTR)&Info, sizeof Info);
// returns MMSYSERR_BADDEVICEID for a device that is not there, and
// MMSYSERR_MOREDATA when the name or the description did not fit (both are
// then cut short, and still terminated).
#pragma once

#include <mmsystem.h>

#define WODM_ALSA_GETPCMINFO (DRV_USER + 0x100)

#pragma pack(push, 1)
typedef struct tagALSAPCMINFOA {
    char szName[256];         // the whole PCM name, as ALSA takes it
    char szDescription[256];  // ALSA's description, its lines joined with ", "
    BOOL fNeedsSlave;         // a plugin that plays only through another PCM
} ALSAPCMINFOA;
#pragma pack(pop)
