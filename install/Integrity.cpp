// The check of this program's own file (see Integrity.h).
#include "install/Integrity.h"

#include <cstring>

namespace {

// CRC-32, sixteen bytes a step ("slicing by sixteen"): sixteen tables of 256 entries, made at
// the first use. Plain 32-bit integer code, nothing beyond the 486, and several times faster
// than a byte a step on a current processor, where the check adds to the time before setup.
const int CRC_SLICES = 16;
ZERO_FILLED DWORD g_crcTable[CRC_SLICES][256];
bool g_crcTableMade = false;

void MakeCrcTable()
{
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        g_crcTable[0][i] = c;
    }
    for (DWORD i = 0; i < 256; ++i)
        for (int k = 1; k < CRC_SLICES; ++k)
            g_crcTable[k][i] = (g_crcTable[k - 1][i] >> 8) ^ g_crcTable[0][g_crcTable[k - 1][i] & 0xFF];
    g_crcTableMade = true;
}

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

DWORD Crc32(DWORD crc, const void* data, size_t size)
{
    if (!g_crcTableMade)
        MakeCrcTable();
    const BYTE* p = static_cast<const BYTE*>(data);
    crc = ~crc;
    for (; size >= CRC_SLICES; p += CRC_SLICES, size -= CRC_SLICES) {
        DWORD next = 0;
        // Word w of the sixteen bytes, byte b of it, looks up table 15 - 4w - b. Unrolled, the
        // table numbers are constants: a third less time than the loop that -O2 leaves.
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w) {
            const DWORD v = Get32(p + 4 * w) ^ (w == 0 ? crc : 0);
            const int t = CRC_SLICES - 1 - 4 * w;
            next ^= g_crcTable[t][v & 0xFF] ^ g_crcTable[t - 1][(v >> 8) & 0xFF] ^
                    g_crcTable[t - 2][(v >> 16) & 0xFF] ^ g_crcTable[t - 3][v >> 24];
        }
        crc = next;
    }
    for (; size; ++p, --size)
        crc = g_crcTable[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

CIntegrityCheck::~CIntegrityCheck()
{
    os().FinishWork();
}

void CIntegrityCheck::CrcOfImage(void* self)
{
    CIntegrityCheck* check = static_cast<CIntegrityCheck*>(self);
    check->m_crc = Crc32(check->m_crc, check->m_image, check->m_imageSize);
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
    m_sealedCrc = Get32(h + SEAL_OFFSET + 8);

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
    m_crc = Crc32(0, copy, m_headerSize);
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
    // The CRC goes on from the bytes before, which may still be running beside the run.
    if (!Readable() || offset < m_position || offset > m_sealedLength)
        return FALSE;
    while (m_position < offset) {
        const DWORD want = offset - m_position < CHECK_PIECE_SIZE ? offset - m_position : CHECK_PIECE_SIZE;
        DWORD got = 0;
        if (!ReadAt(m_position, g_piece, want, got) || got != want)
            return FALSE;
        m_crc = Crc32(m_crc, g_piece, want);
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
    os().StartWork(CrcOfImage, this, data, size);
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
    if (!SkipTo(m_sealedLength) || m_crc != m_sealedCrc)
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
