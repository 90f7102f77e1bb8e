/*
 * Counts references by hand; the private destructor leaves deletion to Release.
 */
#include "extendfs/readerref.h"

#include "extendfs/binaryfile.h"

QvDataReaderRef* QvDataReaderRef::Create(QvDataReader* pReader)
{
    return new QvDataReaderRef(pReader);
}

QvDataReaderRef::~QvDataReaderRef()
{
    delete m_pReader;
}

QvDataReaderRef* QvDataReaderRef::AddRef()
{
    ++m_nCount;
    return this;
}

int QvDataReaderRef::Release()
{
    const int nLeft = --m_nCount;
    if (nLeft == 0)
        delete this;
    return nLeft;
}

void QvDataReaderHold::Reset(QvDataReader* pReader)
{
    // The old holder goes first, so pReader must not be a reader whose last reference is held
    // here: it would be deleted before being wrapped.
    if (m_pRef != nullptr)
        m_pRef->Release();
    m_pRef = pReader != nullptr ? QvDataReaderRef::Create(pReader) : nullptr;
}
