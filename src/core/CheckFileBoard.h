#pragma once
// The offline-change check's two maps, shared by the personal sync engine
// and the checker (any thread): the engine leaves a request under its key
// (user number followed by the decimal group number) before it starts the
// checker, the checker leaves the result under the same key. Each record is
// handed over whole; one mutex guards both maps for one operation at a
// time. The records of a space are large (every recorded file), so the
// checker takes the request off the board and the engine takes the result:
// once both are done, the board holds nothing. The main window creates the
// board and hands it to both.

#include "core/CheckFile_Info.h"
#include "core/CheckFile_Result.h"

#include <QMap>
#include <QMutex>
#include <QString>

class CheckFileBoard
{
public:
    void SetInfo(const QString& key, const CheckFile_Info& info);
    // False (info untouched) when the key has no request.
    bool GetInfo(const QString& key, CheckFile_Info& info) const;
    // As GetInfo, and the request leaves the board.
    bool TakeInfo(const QString& key, CheckFile_Info& info);
    void SetResult(const QString& key, const CheckFile_Result& result);
    void SetResult(const QString& key, CheckFile_Result&& result);
    // False (result untouched) when the key has no result.
    bool GetResult(const QString& key, CheckFile_Result& result) const;
    // As GetResult, and the result leaves the board.
    bool TakeResult(const QString& key, CheckFile_Result& result);

private:
    mutable QMutex m_mutex;
    QMap<QString, CheckFile_Info> m_map_CheckFileInfo;
    QMap<QString, CheckFile_Result> m_map_CheckFileResult;
};
