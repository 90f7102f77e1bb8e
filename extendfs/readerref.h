// QvDataReaderRef: the shared holder of one open stored-data reader.  A
// restorer and the readers of a delta chain hand the open stored file to each
// other through it, so the file is opened once and closed by its last user.
#pragma once

class QvDataReader;

class QvDataReaderRef {
public:
    // A holder of pReader (may be null: an empty holder) with count 1, held
    // by the caller.  The holder owns the reader from now on.
    static QvDataReaderRef* Create(QvDataReader* pReader);

    // Adds one to the count; returns this.
    QvDataReaderRef* AddRef();
    // Subtracts one; the release that brings the count to 0 deletes the
    // reader (which closes it) and the holder.  Returns the count left.
    int Release();

    QvDataReader* Get() const { return m_pReader; }
    int GetCount() const { return m_nCount; }

    QvDataReaderRef(const QvDataReaderRef&) = delete;
    QvDataReaderRef& operator=(const QvDataReaderRef&) = delete;

private:
    explicit QvDataReaderRef(QvDataReader* pReader) : m_pReader(pReader) {}
    ~QvDataReaderRef();

    QvDataReader* m_pReader;
    // A plain integer: a holder is shared only by objects of one thread.
    int m_nCount = 1;
};

// Holds one reference of a QvDataReaderRef for a scope and releases it at
// the end.  One thread, as the holder it keeps.
class QvDataReaderHold {
public:
    QvDataReaderHold() = default;
    ~QvDataReaderHold() { Reset(nullptr); }
    QvDataReaderHold(const QvDataReaderHold&) = delete;
    QvDataReaderHold& operator=(const QvDataReaderHold&) = delete;
    // Releases the reference held and takes a new holder of pReader (null:
    // holds nothing).
    void Reset(QvDataReader* pReader);
    QvDataReaderRef* Get() const { return m_pRef; }
    // The held reference, for a callee that replaces it.
    QvDataReaderRef*& Slot() { return m_pRef; }

private:
    QvDataReaderRef* m_pRef = nullptr;
};
