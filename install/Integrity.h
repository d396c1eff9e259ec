// The check that this program's file arrived whole: every byte of it, in one pass from its start
// to its end, against the seal the build wrote into its header.
//
// The seal lies in the DOS header's reserved words (e_res2, offset 0x28), which Windows never
// reads: the tag "ZSL2", then the sealed length and the two sums of the file's first that many
// bytes (CChecksum), little-endian. The sums are taken with the seal itself, the optional
// header's CheckSum and its security directory entry read as zeros: signing rewrites those two
// fields and appends its certificate table after the sealed bytes, and a signed file still
// passes.
#pragma once

#include "platform/afx.h"

#include <cstdint>

// Large zero-filled buffers go to .bss, which takes no room in the file: with -fdata-sections
// the compiler gives each zero-initialised variable a .data$ section of its own, and the linker
// then stores its zeros in the executable.
#define ZERO_FILLED __attribute__((section(".bss")))

const DWORD SEAL_OFFSET = 0x28;
const DWORD SEAL_SIZE = 16;
const char SEAL_TAG[4] = {'Z', 'S', 'L', '2'};
const DWORD HEADER_BUFFER_SIZE = 4096;   // the headers the check reads: SizeOfHeaders at most

// The checksum of the seal: Adler-32's two sums (zlib's), taken over 32-bit words instead of
// bytes. A starts at 1 and adds each little-endian word of the bytes (the last one padded with
// zeros), B adds A after each word, both modulo the prime 4294967291, the largest below 2^32.
// Any change within one or two words is caught (but for the five word values nearest 0 and
// 2^32 traded for each other), and random damage passes with odds of about 1 in 2^64. It adds
// a word in a few plain 32-bit instructions, nothing beyond the 486: on a current processor it
// keeps up with memory, where the table-driven CRC-32 the peers use takes three times as long
// and, beside the write of a large payload, held up the start of setup.
class CChecksum {
public:
    void Add(const void* data, size_t size);   // the next bytes, split anywhere
    DWORD A() const;                           // of the bytes added so far
    DWORD B() const;

private:
    void Settle(uint64_t& a, uint64_t& b) const;   // the sums with the pending bytes as a word
    uint64_t m_a = 1;   // below the modulus after each Add
    uint64_t m_b = 0;
    BYTE m_pending[4];  // the bytes of a word not yet whole
    DWORD m_pendingSize = 0;
};

// The piece of the file read at a time where its bytes are read with ReadOwnFile (all but the
// payload): its sums are taken on the spot, and the bytes there are few.
const DWORD CHECK_PIECE_SIZE = 64 * 1024;

// Checks the program's file from its start to its end, in order. The payload's bytes are taken
// from the loaded image, where they are written from: the bytes written are the bytes checked,
// no byte is copied twice, and their sums are taken beside the run (os().StartWork) while they
// are written. The rest is read from the file (os().ReadOwnFile). Every member returns FALSE when
// the file is damaged: unreadable, shorter or longer than sealed, laid out otherwise than the
// seal allows, or (Finish) not the bytes that were sealed.
class CIntegrityCheck {
public:
    CIntegrityCheck() = default;
    ~CIntegrityCheck();   // the sums beside the run have ended (they use this object)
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
    // Whether every byte handed so far could be read, once their sums are taken. A write from a
    // page of the image that cannot be read in fails as well: this tells it from a failing disk.
    BOOL Readable();
    // Checks the rest of the sealed bytes and the file's end, and compares the sums.
    BOOL Finish();

private:
    BOOL ReadAt(DWORD offset, void* buffer, DWORD size, DWORD& read);
    static void SumImage(void* self);

    BYTE m_header[HEADER_BUFFER_SIZE];
    DWORD m_sectionTable = 0;   // offset of the section table in m_header
    DWORD m_sections = 0;
    DWORD m_headerSize = 0;     // SizeOfHeaders
    DWORD m_sealedLength = 0;
    DWORD m_sealedA = 0;
    DWORD m_sealedB = 0;
    DWORD m_certificateOffset = 0;   // the security directory entry: a signature's table
    DWORD m_certificateSize = 0;
    DWORD m_position = 0;       // bytes checked so far, or handed to the work beside the run
    CChecksum m_sum;            // of the bytes before m_position, once the work beside has run
    const BYTE* m_image = nullptr;   // the bytes whose sums are taken beside the run
    DWORD m_imageSize = 0;
    BOOL m_readable = TRUE;     // no byte handed to the work beside the run proved unreadable
};
