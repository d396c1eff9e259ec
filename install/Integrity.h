// The check that this program's file arrived whole: every byte of it, read from the file in
// one pass from its start to its end, against the seal the build wrote into its header.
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

// The piece of the file read at a time: large enough that handing its CRC to the second thread
// costs little beside it (under Wine each hand-over is two calls to the wine server), small
// enough that the first piece's CRC does not hold up the rest for long.
const DWORD CHECK_PIECE_SIZE = 1024 * 1024;

// Reads the program's file through os().ReadOwnFile in order and checks it; the CRC of each
// piece runs beside the run (os().StartWork) while the next piece is read and this one written.
// Every member returns FALSE (Read null) when the file is damaged: unreadable, shorter or longer
// than sealed, laid out otherwise than the seal allows, or (Finish) not the bytes that were
// sealed.
class CIntegrityCheck {
public:
    CIntegrityCheck() = default;
    ~CIntegrityCheck();   // the CRC of the last piece has run (it uses this object)
    CIntegrityCheck(const CIntegrityCheck&) = delete;
    CIntegrityCheck& operator=(const CIntegrityCheck&) = delete;

    // Reads the headers and the seal, and checks them.
    BOOL Begin();
    // The file offset of the resource data that LockResource gave for module, size bytes long,
    // through the section table.
    BOOL Locate(HMODULE module, const void* data, DWORD size, DWORD& offset) const;
    // Checks the bytes up to offset (not before the bytes already checked).
    BOOL SkipTo(DWORD offset);
    // The next size bytes (CHECK_PIECE_SIZE at most), in a buffer of the check's own that
    // stays as it is until the next call but one.
    const BYTE* Read(DWORD size);
    // Checks the rest of the sealed bytes and the file's end, and compares the CRC.
    BOOL Finish();

private:
    BOOL ReadAt(DWORD offset, void* buffer, DWORD size, DWORD& read);
    static void CrcOfPiece(void* self);

    BYTE m_header[HEADER_BUFFER_SIZE];
    DWORD m_sectionTable = 0;   // offset of the section table in m_header
    DWORD m_sections = 0;
    DWORD m_headerSize = 0;     // SizeOfHeaders
    DWORD m_sealedLength = 0;
    DWORD m_sealedCrc = 0;
    DWORD m_certificateOffset = 0;   // the security directory entry: a signature's table
    DWORD m_certificateSize = 0;
    DWORD m_position = 0;       // bytes checked so far
    DWORD m_crc = 0;            // of the bytes checked so far, once the last piece's CRC has run
    const BYTE* m_piece = nullptr;   // the piece whose CRC runs beside the run
    DWORD m_pieceSize = 0;
    int m_nextBuffer = 0;
};
