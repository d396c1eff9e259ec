// The check that this program's file arrived whole: every byte of it, in one pass from its start
// to its end, against the seal the build wrote into its header.
//
// The seal lies in the DOS header's reserved words (e_res2, offset 0x28), which Windows never
// reads: the tag "ZSL1", then the sealed length and the CRC-32 of the file's first that many
// bytes, little-endian. The CRC is taken with the seal itself, the optional header's CheckSum
// and its security directory entry read as zeros: signing rewrites those two fields and
// appends its certificate table after the sealed bytes, and a signed file still passes.
#pragma once

#include "platform/afx.h"

// Large zero-filled buffers go to .bss, which takes no room in the file: with -fdata-sections
// the compiler gives each zero-initialised variable a .data$ section of its own, and the linker
// then stores its zeros in the executable.
#define ZERO_FILLED __attribute__((section(".bss")))

const DWORD SEAL_OFFSET = 0x28;
const DWORD SEAL_SIZE = 12;
const char SEAL_TAG[4] = {'Z', 'S', 'L', '1'};
const DWORD HEADER_BUFFER_SIZE = 4096;   // the headers the check reads: SizeOfHeaders at most

// CRC-32 (the polynomial of zip and PNG) of size bytes, continued from crc (0 to start).
DWORD Crc32(DWORD crc, const void* data, size_t size);

// The piece of the file read at a time where its bytes are read with ReadOwnFile (all but the
// payload): its CRC is taken on the spot, and the bytes there are few.
const DWORD CHECK_PIECE_SIZE = 64 * 1024;

// Checks the program's file from its start to its end, in order. The payload's bytes are taken
// from the loaded image, where they are written from: the bytes written are the bytes checked,
// no byte is copied twice, and their CRC runs beside the run (os().StartWork) while they are
// written. The rest is read from the file (os().ReadOwnFile). Every member returns FALSE when
// the file is damaged: unreadable, shorter or longer than sealed, laid out otherwise than the
// seal allows, or (Finish) not the bytes that were sealed.
class CIntegrityCheck {
public:
    CIntegrityCheck() = default;
    ~CIntegrityCheck();   // the CRC beside the run has ended (it uses this object)
    CIntegrityCheck(const CIntegrityCheck&) = delete;
    CIntegrityCheck& operator=(const CIntegrityCheck&) = delete;

    // Reads the headers and the seal, and checks them.
    BOOL Begin();
    // The file offset of the resource data that LockResource gave for module, size bytes long,
    // through the section table.
    BOOL Locate(HMODULE module, const void* data, DWORD size, DWORD& offset) const;
    // Checks the bytes up to offset (not before the bytes already checked), read from the file.
    BOOL SkipTo(DWORD offset);
    // Checks the next size bytes of the file as the loaded image holds them at data (where
    // LockResource gave a resource's). Returns at once; the bytes are the check's to read until
    // the next call. FALSE if bytes handed before could not be read.
    BOOL CheckImage(const void* data, DWORD size);
    // Whether every byte handed so far could be read, once their CRC has run. A write from a
    // page of the image that cannot be read in fails as well: this tells it from a failing disk.
    BOOL Readable();
    // Checks the rest of the sealed bytes and the file's end, and compares the CRC.
    BOOL Finish();

private:
    BOOL ReadAt(DWORD offset, void* buffer, DWORD size, DWORD& read);
    static void CrcOfImage(void* self);

    BYTE m_header[HEADER_BUFFER_SIZE];
    DWORD m_sectionTable = 0;   // offset of the section table in m_header
    DWORD m_sections = 0;
    DWORD m_headerSize = 0;     // SizeOfHeaders
    DWORD m_sealedLength = 0;
    DWORD m_sealedCrc = 0;
    DWORD m_certificateOffset = 0;   // the security directory entry: a signature's table
    DWORD m_certificateSize = 0;
    DWORD m_position = 0;       // bytes checked so far, or handed to the CRC beside the run
    DWORD m_crc = 0;            // of the bytes before m_position, once the CRC beside has run
    const BYTE* m_image = nullptr;   // the bytes whose CRC runs beside the run
    DWORD m_imageSize = 0;
    BOOL m_readable = TRUE;     // no byte handed to the CRC beside the run proved unreadable
};
