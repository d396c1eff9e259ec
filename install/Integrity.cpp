// The check of this program's own file (see Integrity.h).
#include "install/Integrity.h"

#include <cstring>

namespace {

const uint64_t CHECKSUM_MODULUS = 4294967291u;
// The most words added between reductions: A stays below 2^47 and B below 2^61.
const size_t CHECKSUM_RUN = 16384;

DWORD Get32(const BYTE* p)
{
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
WORD Get16(const BYTE* p)
{
    WORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The piece read from the file.
ZERO_FILLED BYTE g_piece[CHECK_PIECE_SIZE];

// Offsets in the headers.
const DWORD DOS_NEW_HEADER = 0x3C;      // e_lfanew
const DWORD FILE_HEADER = 4;            // after "PE\0\0"
const DWORD OPTIONAL_HEADER = 24;
const DWORD OPT_SIZE_OF_HEADERS = 60;
const DWORD OPT_CHECKSUM = 64;
const DWORD OPT_RVA_COUNT = 92;
const DWORD OPT_SECURITY_ENTRY = 96 + 8 * IMAGE_DIRECTORY_ENTRY_SECURITY;
const DWORD SECTION_SIZE = 40;

} // namespace

void CChecksum::Add(const void* data, size_t size)
{
    const BYTE* p = static_cast<const BYTE*>(data);
    while (m_pendingSize && size) {   // the word begun by the bytes before
        m_pending[m_pendingSize++] = *p++;
        --size;
        if (m_pendingSize == 4) {
            m_a = (m_a + Get32(m_pending)) % CHECKSUM_MODULUS;
            m_b = (m_b + m_a) % CHECKSUM_MODULUS;
            m_pendingSize = 0;
        }
    }
    uint64_t a = m_a, b = m_b;
    for (size_t words = size / 4; words;) {
        size_t run = words < CHECKSUM_RUN ? words : CHECKSUM_RUN;
        words -= run;
        for (; run; --run, p += 4) {
            a += Get32(p);
            b += a;
        }
        a %= CHECKSUM_MODULUS;
        b %= CHECKSUM_MODULUS;
    }
    m_a = a;
    m_b = b;
    for (size %= 4; size; --size)
        m_pending[m_pendingSize++] = *p++;
}

void CChecksum::Settle(uint64_t& a, uint64_t& b) const
{
    a = m_a;
    b = m_b;
    if (m_pendingSize) {
        BYTE word[4] = {};
        std::memcpy(word, m_pending, m_pendingSize);
        a = (a + Get32(word)) % CHECKSUM_MODULUS;
        b = (b + a) % CHECKSUM_MODULUS;
    }
}

DWORD CChecksum::A() const
{
    uint64_t a, b;
    Settle(a, b);
    return static_cast<DWORD>(a);
}

DWORD CChecksum::B() const
{
    uint64_t a, b;
    Settle(a, b);
    return static_cast<DWORD>(b);
}

CIntegrityCheck::~CIntegrityCheck()
{
    os().FinishWork();
}

void CIntegrityCheck::SumImage(void* self)
{
    CIntegrityCheck* check = static_cast<CIntegrityCheck*>(self);
    check->m_sum.Add(check->m_image, check->m_imageSize);
}

BOOL CIntegrityCheck::ReadAt(DWORD offset, void* buffer, DWORD size, DWORD& read)
{
    read = 0;
    return os().ReadOwnFile(offset, buffer, size, &read) && read <= size;
}

BOOL CIntegrityCheck::Begin()
{
    DWORD got = 0;
    if (!ReadAt(0, m_header, sizeof m_header, got) || got < DOS_NEW_HEADER + 4)
        return FALSE;
    const BYTE* h = m_header;
    if (h[0] != 'M' || h[1] != 'Z' || std::memcmp(h + SEAL_OFFSET, SEAL_TAG, sizeof SEAL_TAG) != 0)
        return FALSE;
    m_sealedLength = Get32(h + SEAL_OFFSET + 4);
    m_sealedA = Get32(h + SEAL_OFFSET + 8);
    m_sealedB = Get32(h + SEAL_OFFSET + 12);

    // Every field the check reads lies within the headers' first buffer.
    const DWORD pe = Get32(h + DOS_NEW_HEADER);
    if (pe < DOS_NEW_HEADER + 4 || pe > got || got - pe < OPTIONAL_HEADER + OPT_SECURITY_ENTRY + 8)
        return FALSE;
    const BYTE* opt = h + pe + OPTIONAL_HEADER;
    const DWORD optSize = Get16(h + pe + FILE_HEADER + 16);
    if (std::memcmp(h + pe, "PE\0\0", 4) != 0 || Get16(opt) != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        optSize < OPT_SECURITY_ENTRY + 8 || Get32(opt + OPT_RVA_COUNT) <= IMAGE_DIRECTORY_ENTRY_SECURITY)
        return FALSE;
    m_headerSize = Get32(opt + OPT_SIZE_OF_HEADERS);
    m_sections = Get16(h + pe + FILE_HEADER + 2);
    m_sectionTable = pe + OPTIONAL_HEADER + optSize;
    if (m_headerSize > got || m_headerSize > m_sealedLength || m_sectionTable > m_headerSize ||
        m_sections > (m_headerSize - m_sectionTable) / SECTION_SIZE)
        return FALSE;
    m_certificateOffset = Get32(opt + OPT_SECURITY_ENTRY);
    m_certificateSize = Get32(opt + OPT_SECURITY_ENTRY + 4);

    // The seal and the two fields signing rewrites count as zeros.
    BYTE copy[HEADER_BUFFER_SIZE];
    std::memcpy(copy, h, m_headerSize);
    std::memset(copy + SEAL_OFFSET, 0, SEAL_SIZE);
    std::memset(copy + pe + OPTIONAL_HEADER + OPT_CHECKSUM, 0, 4);
    std::memset(copy + pe + OPTIONAL_HEADER + OPT_SECURITY_ENTRY, 0, 8);
    m_sum.Add(copy, m_headerSize);
    m_position = m_headerSize;
    return TRUE;
}

BOOL CIntegrityCheck::Locate(HMODULE module, const void* data, DWORD size, DWORD& offset) const
{
    const DWORD rva = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(data) - reinterpret_cast<UINT_PTR>(module));
    for (DWORD i = 0; i < m_sections; ++i) {
        const BYTE* s = m_header + m_sectionTable + i * SECTION_SIZE;
        const DWORD into = rva - Get32(s + 12);   // VirtualAddress
        const DWORD rawSize = Get32(s + 16);       // SizeOfRawData
        if (into < rawSize && size <= rawSize - into) {
            offset = Get32(s + 20) + into;         // PointerToRawData
            return offset >= into && offset <= m_sealedLength && size <= m_sealedLength - offset;
        }
    }
    return FALSE;
}

BOOL CIntegrityCheck::SkipTo(DWORD offset)
{
    // The sums go on from the bytes before, which may still be being added beside the run.
    if (!Readable() || offset < m_position || offset > m_sealedLength)
        return FALSE;
    while (m_position < offset) {
        const DWORD want = offset - m_position < CHECK_PIECE_SIZE ? offset - m_position : CHECK_PIECE_SIZE;
        DWORD got = 0;
        if (!ReadAt(m_position, g_piece, want, got) || got != want)
            return FALSE;
        m_sum.Add(g_piece, want);
        m_position += want;
    }
    return TRUE;
}

BOOL CIntegrityCheck::CheckImage(const void* data, DWORD size)
{
    if (!Readable() || size > m_sealedLength - m_position)
        return FALSE;
    m_image = static_cast<const BYTE*>(data);
    m_imageSize = size;
    os().StartWork(SumImage, this, data, size);
    m_position += size;
    return TRUE;
}

BOOL CIntegrityCheck::Readable()
{
    if (!os().FinishWork())
        m_readable = FALSE;
    return m_readable;
}

BOOL CIntegrityCheck::Finish()
{
    if (!SkipTo(m_sealedLength) || m_sum.A() != m_sealedA || m_sum.B() != m_sealedB)
        return FALSE;
    // The file ends with the sealed bytes, or with a certificate table that signing appended
    // right after them (at the next multiple of eight) and that the security entry names.
    BYTE probe[2];
    DWORD got = 0;
    DWORD end = m_sealedLength;
    if (m_certificateOffset || m_certificateSize) {
        if (m_certificateOffset != ((m_sealedLength + 7) & ~7u) || m_certificateSize == 0 ||
            m_certificateSize > 0xFFFFFFFFu - m_certificateOffset)
            return FALSE;
        end = m_certificateOffset + m_certificateSize;
    }
    if (end == 0)
        return FALSE;
    return ReadAt(end - 1, probe, sizeof probe, got) && got == 1;
}
