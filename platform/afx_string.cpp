// CString: an ANSI string whose search respects double-byte characters.
#include "afx.h"

void CString::Assign(LPCSTR text, int length)
{
    // The new text is copied before the old is released: it may be part of it.
    char* data = nullptr;
    if (length > 0) {
        data = static_cast<char*>(AfxAllocate(static_cast<size_t>(length) + 1));
        std::memcpy(data, text, static_cast<size_t>(length));
        data[length] = '\0';
    }
    Release();
    m_pszData = data;
    m_nLength = length > 0 ? length : 0;
}

void CString::Release()
{
    if (m_pszData)
        AfxFree(m_pszData);
    m_pszData = nullptr;
    m_nLength = 0;
}

const CString& CString::operator=(LPCSTR text)
{
    Assign(text, text ? static_cast<int>(std::strlen(text)) : 0);
    return *this;
}

const CString& CString::operator=(const CString& other)
{
    if (this != &other)
        Assign(other, other.m_nLength);
    return *this;
}

const CString& CString::operator+=(LPCSTR text)
{
    const int added = text ? static_cast<int>(std::strlen(text)) : 0;
    if (added == 0)
        return *this;
    char* data = static_cast<char*>(AfxAllocate(static_cast<size_t>(m_nLength + added) + 1));
    std::memcpy(data, static_cast<LPCSTR>(*this), static_cast<size_t>(m_nLength));
    std::memcpy(data + m_nLength, text, static_cast<size_t>(added) + 1);
    const int length = m_nLength + added;
    Release();
    m_pszData = data;
    m_nLength = length;
    return *this;
}

bool CString::operator==(LPCSTR other) const
{
    return std::strcmp(*this, other ? other : "") == 0;
}

int CString::Find(LPCSTR sub) const
{
    if (!sub)
        return -1;
    const size_t subLength = std::strlen(sub);
    const size_t length = static_cast<size_t>(m_nLength);
    const char* text = *this;
    // Walk character by character, so that under a double-byte code page a match can start
    // only on a lead byte or a single-byte character, never on a trail byte.
    for (size_t i = 0; i + subLength <= length;) {
        if (std::memcmp(text + i, sub, subLength) == 0)
            return static_cast<int>(i);
        if (os().IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < length)
            i += 2;
        else
            i += 1;
    }
    return -1;
}

int CString::Find(char ch) const
{
    const char sub[2] = { ch, '\0' };
    return Find(sub);
}

void CString::MakeUpper()
{
    for (int i = 0; i < m_nLength; ++i) {
        const BYTE c = static_cast<BYTE>(m_pszData[i]);
        if (os().IsDBCSLeadByte(c) && i + 1 < m_nLength) {
            ++i;   // the trail byte may look like a letter; it is not one
            continue;
        }
        if (c >= 'a' && c <= 'z')
            m_pszData[i] = static_cast<char>(c - 'a' + 'A');
    }
}
