// The records the drive layer decodes MMC replies into: whole numbers in host order, one
// record per reply kind, owned by the caller. Nothing above the drive layer reads raw
// reply bytes. Fields keep the order of the replies they come from; "i" fields hold a bit
// or a small number.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

/// Standard INQUIRY data. Texts are copied as they are, without a terminating zero.
struct INQFORM {
    int iPeripheral;           ///< byte 0 whole: qualifier and device type
    int iRemovable;            ///< byte 1 bit 7
    int iDeviceTypeModifier;   ///< byte 1 bits 0-6
    int iIsoVersion;           ///< byte 2 bits 6-7
    int iEcmaVersion;          ///< byte 2 bits 3-5
    int iAnsiVersion;          ///< byte 2 bits 0-2
    int iByte3High;            ///< byte 3 bits 4-7
    int iResponseDataFormat;   ///< byte 3 bits 0-3
    int iAdditionalLength;     ///< byte 4
    int iSynchronous;          ///< byte 7 bit 4
    int iLinked;               ///< byte 7 bit 3
    char szVendor[8];
    char szProduct[16];
    char szRevision[4];
    char szVendorSpecific[20];
};
static_assert(sizeof(INQFORM) == 92);

/// Capabilities page 0x2A.
struct DRIVEPARAM {
    int iReadCdR, iReadCdRw, iReadMethod2;             // byte 2 bits 0-2
    int iWriteCdR, iWriteCdRw, iTestWrite;             // byte 3 bits 0-2
    int iAudioPlay, iComposite, iDigitalPort1, iDigitalPort2;  // byte 4 bits 0-3
    int iMode2Form2, iMode2Form1, iMultiSession;       // byte 4 bits 5, 4, 6
    int iBufe;                                         // byte 4 bit 7: buffer-underrun-free
    int iCdDaCommands, iCdDaAccurate, iRwSupported, iRwDeinterleaved;  // byte 5 bits 0-3
    int iC2Pointers, iIsrc, iUpc, iBarCode;            // byte 5 bits 4-7
    int iLock, iLockState, iPreventJumper, iEject;     // byte 6 bits 0-3
    int iLoadingMechanism;                             // byte 6 bits 5-7
    int iSeparateVolume, iSeparateChannelMute, iDiscPresentReporting, iSlotSelection;  // byte 7 bits 0-3
    WORD wMaxReadSpeed;      ///< kB/s, bytes 8-9
    WORD wVolumeLevels;      ///< bytes 10-11
    WORD wBufferSize;        ///< KB, bytes 12-13
    WORD wCurrentReadSpeed;  ///< kB/s, bytes 14-15
    int iBck, iRck, iLsbf;   // byte 17 bits 1-3
    int iLength;             // byte 17 bits 4-5
    WORD wMaxWriteSpeed;     ///< kB/s, bytes 18-19
    WORD wCurrentWriteSpeed; ///< kB/s, bytes 20-21
};
static_assert(sizeof(DRIVEPARAM) == 152);

/// One supported write speed. Callers read the factor at offset 4.
struct WRITESPEED {
    BYTE byRotationControl;
    BYTE byReserved;
    WORD wSpeed;   ///< kB/s
    WORD wFactor;  ///< speed factor (x 176.4 kB/s)
};
static_assert(sizeof(WRITESPEED) == 6 && offsetof(WRITESPEED, wFactor) == 4);

/// Input of the write parameters page 05.
struct WRITEPARAM {
    int iTestWrite;
    int iWriteType;
    int iMultiSession;
    int iBufe;
    int iFixedPacket;
    int iCopy;
    int iTrackMode;
    int iDataBlockType;
    int iHostApplicationCode;
    int iSessionFormat;
    DWORD dwPacketSize;
    WORD wAudioPauseLength;
    BYTE byCatalogNumber[16];
    BYTE byIsrc[16];
    BYTE bySubHeader[4];
};

/// A position of the sub-channel: minute, second, frame in msf[0-2], or a block address.
union PLAYPOS {
    BYTE msf[4];
    DWORD lba;
};

/// READ SUB-CHANNEL format 1 (current position).
struct PLAYINFO {
    int iAudioStatus;  ///< byte 1
    int iAdr;          ///< byte 5 bits 4-7
    int iControl;      ///< byte 5 bits 0-3
    int iTrack;        ///< byte 6
    int iIndex;        ///< byte 7
    PLAYPOS stAbsolute;
    PLAYPOS stRelative;
};
static_assert(sizeof(PLAYINFO) == 28);

struct MSF {
    BYTE byMinute;
    BYTE bySecond;
    BYTE byFrame;
};

/// Sessions and tracks of a disc (READ TOC formats 0, 1 and 3).
struct DISCTOC {
    int iFirstSession;
    int iLastSession;
    int iFirstTrack;
    int iLastTrack;               ///< for the PMA: the number of tracks found
    int iLastSessionFirstTrack;
    int iLastSessionStart;
    int iControl[100];
    int iAdr[100];
    int iAddress[100];
};
static_assert(sizeof(DISCTOC) == 1224);

/// READ TOC format 4 (ATIP).
struct DISCATIP {
    int iWritingPower;      ///< byte 4 bits 4-6
    int iReferenceSpeed;    ///< byte 4 bits 0-2
    int iUnrestrictedUse;   ///< byte 5 bit 6
    int iDiscType;          ///< byte 6 bit 6: 0 CD-R, 1 CD-RW
    int iDiscSubType;       ///< byte 6 bits 3-5
    int iLeadInStart;       ///< frames
    int iLastLeadOutStart;  ///< frames
    int iA1, iA2, iA3;
};
static_assert(sizeof(DISCATIP) == 40);

/// One block of CD-TEXT (READ TOC format 5).
struct CDTEXTFRM {
    int iBlock;
    int iFirstTrack;
    int iLastTrack;
    int iLanguageCode;
    int iCharacterCode;
    int iDataLength;
    BYTE byHeader[256][4];
    BYTE byText[256][12];
    WORD wCrc[256];  ///< as stored
};
static_assert(sizeof(CDTEXTFRM) == 4632);

/// Fixed-format sense data.
struct SENSEKEY {
    int iSenseKey;     ///< byte 2 whole: the key in bits 0-3, filemark, end-of-medium and length flags above
    int iAsc;          ///< byte 12
    int iAscq;         ///< byte 13
    int iCommandInfo;  ///< bytes 8-11
    int iInformation;  ///< bytes 3-6
};
static_assert(sizeof(SENSEKEY) == 20);

/// READ DISC INFORMATION.
struct DISCINFO {
    int iDiscStatus;             ///< byte 2 bits 0-1
    int iLastSessionState;       ///< byte 2 bits 2-3
    int iErasable;               ///< byte 2 bit 4
    int iFirstTrack;             ///< byte 3
    int iSessions;               ///< byte 4
    int iLastSessionFirstTrack;  ///< byte 5
    int iLastSessionLastTrack;   ///< byte 6
    int iUnrestrictedUse;        ///< byte 7 bit 5
    int iBarCodeValid;           ///< byte 7 bit 6
    int iDiscIdValid;            ///< byte 7 bit 7
    int iDiscType;               ///< byte 8
};
static_assert(sizeof(DISCINFO) == 44);

/// READ TRACK INFORMATION.
struct TRACKINFO {
    int iTrack;      ///< byte 2
    int iSession;    ///< byte 3
    int iByte5;      ///< damage, copy, track mode
    int iByte6;      ///< reserved track, blank, packet, fixed packet, data mode
    int iNwaValid;   ///< byte 7 bit 0
    DWORD dwTrackStart;
    DWORD dwNextWritable;
    DWORD dwFreeBlocks;
    DWORD dwFixedPacketSize;
    DWORD dwTrackSize;
};
static_assert(sizeof(TRACKINFO) == 40);

/// Told of an erase's progress while it is polled; called on the erasing thread.
class IBlankStatus {
public:
    virtual ~IBlankStatus() = default;
    /// The sense information value of a not-ready answer (the drive's progress).
    virtual void OnBlankStatus(int information) = 0;
};
