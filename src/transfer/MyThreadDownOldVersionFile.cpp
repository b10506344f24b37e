/*
 * Runs queued downloads one at a time, each with a single GET. Start_DownFile_Task checks a task,
 * opens its output file and issues the request; on_readyRead writes and hashes the bytes as they
 * arrive, and on_finished decides the outcome. Every outcome goes through reportState, which emits
 * it and then starts the next task in the same call. The members for the reply, file, digest and
 * current task are therefore shared by successive tasks, and must be settled before reportState is
 * called and not read for the old task afterwards.
 */
#include "transfer/MyThreadDownOldVersionFile.h"
#include "core/ZelLog.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QNetworkRequest>
#include <QUrl>

#include "core/SecretMask.h"
#include "core/ZelFileUtil.h"
#include "core/ZelTls.h"

namespace {

constexpr int StartQueue = 3; // internal: go on with the queue, never emitted

QString collapseSlashes(QString path)
{
    // One pass does not look again at what it has just replaced, so "a////b" becomes "a//b" and
    // needs the second pass to become "a/b". Runs of up to four slashes end as one.
    path.replace(QLatin1String("//"), QLatin1String("/"));
    path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

// A file name handed to the worker must stay one path component.
bool isSingleComponent(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool existsAt(const QString& path)
{
    // exists() follows a link, so a link whose target is gone counts as absent; isSymLink()
    // catches it, since the name is taken all the same.
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

} // namespace

MyThreadDownOldVersionFile::MyThreadDownOldVersionFile(const ZelSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
}

MyThreadDownOldVersionFile::~MyThreadDownOldVersionFile()
{
    // abort() emits finished at once, which would run on_finished and start the next queued task
    // from inside the destructor, so the signals are cut first. The reply also goes before
    // m_manager, which is its parent.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        std::unique_ptr<QNetworkReply> gone(m_reply);
        m_reply = nullptr;
    }
    if (m_pFile) {
        m_pFile->close();
        m_pFile.reset();
    }
    m_manager.reset();
}

void MyThreadDownOldVersionFile::setStateCodes(int failed, int done, int moveFailed)
{
    // None of the three may be 3, the value of StartQueue, because reportState emits nothing for
    // that number.
    m_nStateFailed = failed;
    m_nStateDone = done;
    m_nStateMoveFailed = moveFailed;
}

void MyThreadDownOldVersionFile::setKeepVerifiedInTemp(bool keep)
{
    // The flag is read in on_finished after the check, so a change also applies to a download
    // already running.
    m_bKeepVerifiedInTemp = keep;
}

void MyThreadDownOldVersionFile::cancelQueued()
{
    // m_bBusy stays as it is: the current task still reports, and reportState then finds the list
    // empty and clears the flag.
    m_listTasks.clear();
}

FileDown_Info MyThreadDownOldVersionFile::currentTask() const
{
    // For an earlier version the file name in the copy is the free name really taken, since
    // Start_DownFile_Task writes it back. A slot called directly by sig_DownFileState still sees
    // the reported task; after that the next one takes its place.
    return m_Cur_FileDownInfo;
}

QString MyThreadDownOldVersionFile::numberedName(const QString& fileName, int n)
{
    // The number goes before the last dot only: "a.tar.gz" with 2 gives "a.tar(2).gz", "README"
    // with 1 gives "README(1)", and ".profile" gives "(1).profile".
    const QString number = QStringLiteral("(%1)").arg(n);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return fileName + number;
    return fileName.left(dot) + number + fileName.mid(dot);
}

void MyThreadDownOldVersionFile::slot_Add_DownFile_Task(FileDown_Info task)
{
    // A network manager belongs to the thread that creates it, so it is made with the first task,
    // in the thread this slot runs in.
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
        ZelTls::watch(m_manager.get());
    }
    m_listTasks.append(task);
    // While a task is running the new one only waits in the list; reportState picks it up when the
    // current one ends.
    if (!m_bBusy) {
        m_bBusy = true;
        reportState(StartQueue);
    }
}

void MyThreadDownOldVersionFile::reportState(int state)
{
    // m_bBusy is still set during the signal, so a receiver that adds a task only appends it, and
    // the check below starts it.
    if (state != StartQueue)
        emit sig_DownFileState(state, m_Cur_FileDownInfo.m_nTaskNum);
    if (!m_listTasks.isEmpty())
        Start_DownFile_Task();
    else
        m_bBusy = false;
}

void MyThreadDownOldVersionFile::Start_DownFile_Task()
{
    m_Cur_FileDownInfo = m_listTasks.takeFirst();
    FileDown_Info& cur = m_Cur_FileDownInfo;
    // One object serves all tasks, so the paths, digest, byte count and failure flag of the
    // previous one are cleared before any early return.
    m_strTargetPath.clear();
    m_strTempPath.clear();
    m_digest.reset();
    m_nWritten = 0;
    m_bWriteFailed = false;

    if (cur.m_strURL.isEmpty()) {
        reportState(m_nStateFailed);
        return;
    }
    // Addresses come from the service: nothing but an absolute http(s)
    // address is fetched, no scheme is made up for one without, and under
    // an https API a plain one is refused.
    ZelTls::Failure plain = ZelTls::Failure::None;
    const QUrl url = ZelTls::webUrl(cur.m_strURL, m_settings.value(ZelKeys::ApiBaseUrl), &plain);
    if (!url.isValid()) {
        qCDebug(lcTransfer).noquote() << QStringLiteral("无效URL: %1 \n 错误信息: %2")
                                  .arg(SecretMask::urlForLog(QUrl(cur.m_strURL.trimmed())), QStringLiteral("not a usable http(s) address"));
        if (plain != ZelTls::Failure::None)
            emit sig_ConnectionRefused(int(plain));
        reportState(m_nStateFailed);
        return;
    }
    if (!isSingleComponent(cur.m_strFileName)) {
        qCDebug(lcTransfer) << "错误  不安全的文件名, 任务编号:" << cur.m_nTaskNum;
        reportState(m_nStateFailed);
        return;
    }
    // The destination folder must exist for both kinds of task; only the temporary folder is
    // created when missing.
    if (!QFileInfo(cur.m_strDirPath).isDir()) {
        qCDebug(lcTransfer) << "错误  目录不存在: " << cur.m_strDirPath;
        reportState(m_nStateFailed);
        return;
    }

    if (cur.m_bMoveIntoPlace) {
        // A program file is only put in place when its digest and size are
        // known and match, so a task without them is refused up front.
        if (cur.m_strMd5.isEmpty() || cur.m_nFileSize < 0) {
            qCDebug(lcTransfer) << "错误  程序文件没有md5或大小, 不能替换:" << cur.m_strFileName;
            reportState(m_nStateFailed);
            return;
        }
        if (!QFileInfo(cur.m_strTempDir).isDir()) {
            Make_Dir_Path(cur.m_strTempDir);
            if (!QFileInfo(cur.m_strTempDir).isDir()) {
                qCDebug(lcTransfer) << "这是不能发生的 记号5 :" << cur.m_strTempDir;
                reportState(m_nStateFailed);
                return;
            }
        }
        m_strTempPath = collapseSlashes(cur.m_strTempDir + QLatin1Char('/') + cur.m_strFileName);
        // A leftover of an earlier run is removed, not opened: if it were a link, writing would go
        // through to the file it points to. Whether the name is free is judged by looking again,
        // not by the result of remove().
        if (existsAt(m_strTempPath)) {
            if (QFile::remove(m_strTempPath))
                qCDebug(lcTransfer) << "删除文件成功";
            else
                qCDebug(lcTransfer) << "删除文件失败:" << m_strTempPath;
            if (existsAt(m_strTempPath)) {
                qCDebug(lcTransfer) << "错误,旧文件没有删掉:" << m_strTempPath;
                reportState(m_nStateFailed);
                return;
            }
        }
        m_pFile = std::make_unique<QFile>(m_strTempPath);
        if (!m_pFile->open(QIODevice::WriteOnly)) {
            qCDebug(lcTransfer) << "错误 临时文件打开错误  Temp 1: " << m_strTempPath;
            m_pFile.reset();
            reportState(m_nStateFailed);
            return;
        }
    } else {
        cur.m_nType = 3;
        QString name = cur.m_strFileName;
        QString target = collapseSlashes(cur.m_strDirPath + QLatin1Char('/') + name);
        int n = 0;
        // Each candidate is built from the original name, so numbers do not pile up: with "a.txt"
        // and "a(1).txt" taken, the third try is "a(2).txt". The last number tried is 30000.
        while (existsAt(target)) {
            ++n;
            if (n >= 30001) {
                qCDebug(lcTransfer) << " 12.20  建立新文件名超过 30000次";
                reportState(m_nStateFailed);
                return;
            }
            name = numberedName(cur.m_strFileName, n);
            target = collapseSlashes(cur.m_strDirPath + QLatin1Char('/') + name);
        }
        cur.m_strFileName = name;
        m_strTargetPath = target;
        m_pFile = std::make_unique<QFile>(m_strTargetPath);
        // NewOnly: a file that appeared in the meantime is never overwritten.
        if (!m_pFile->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (existsAt(m_strTargetPath))
                qCDebug(lcTransfer) << "12.20 严重错误, 该文件现在不可能存在";
            else
                qCDebug(lcTransfer) << "错误 临时文件打开错误   official 2: " << m_strTargetPath;
            m_pFile.reset();
            m_strTargetPath.clear();
            reportState(m_nStateFailed);
            return;
        }
    }

    QNetworkRequest request = ZelTls::request(url, m_settings.value(ZelKeys::TlsCaFile));
    // A stalled download ends as a failure instead of holding the queue.
    request.setTransferTimeout(m_settings.value(ZelKeys::OldVersionTimeoutMs));
    m_reply = m_manager->get(request);
    // What the network thread takes in ahead of this thread stays bounded, so
    // a reply that is refused below is not received far past its end meanwhile.
    m_reply->setReadBufferSize(8 << 20);
    connect(m_reply, &QNetworkReply::finished, this, &MyThreadDownOldVersionFile::on_finished);
    connect(m_reply, &QNetworkReply::readyRead, this, &MyThreadDownOldVersionFile::on_readyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &MyThreadDownOldVersionFile::on_downloadProgress);
}

void MyThreadDownOldVersionFile::on_readyRead()
{
    // on_finished calls this directly, and sender() is still the reply then. A late signal of an
    // earlier reply does not match m_reply and is ignored.
    if (!m_reply || sender() != m_reply || !m_pFile)
        return;
    const FileDown_Info& listed = m_Cur_FileDownInfo;
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Only program files must match a listed size. With 1000 listed and 1200 announced, the reply
    // is refused before a byte is written; without the header, the running count below decides.
    if (!m_bWriteFailed && listed.m_bMoveIntoPlace && announced.isValid()
        && announced.toLongLong() > listed.m_nFileSize) {
        // The reply says at once that it is longer than the listed file.
        refuseLongerReply();
        return;
    }
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray data = m_reply->read(qMin<qint64>(m_reply->bytesAvailable(), 8 << 20));
        if (data.isEmpty())
            break;
        // After a failed write the data is still read and thrown away, because the read buffer is
        // limited and a full one would keep the reply from reaching its end.
        if (m_bWriteFailed)
            continue;
        // A program file has its size listed: a reply that brings more is
        // not the file, and is not received any further.
        const FileDown_Info& cur = m_Cur_FileDownInfo;
        // Checked before writing: with 1000 bytes listed and 900 written, a piece of 200 would
        // make 1100 and is refused whole.
        if (cur.m_bMoveIntoPlace && m_nWritten + data.size() > cur.m_nFileSize) {
            refuseLongerReply();
            break;
        }
        if (m_pFile->write(data) != data.size()) {
            qCDebug(lcTransfer) << "写入文件失败:" << m_pFile->fileName() << m_pFile->errorString();
            m_bWriteFailed = true;
            continue;
        }
        // Digest and count advance only after a complete write, so both describe what was given to
        // the file.
        m_digest.addData(data);
        m_nWritten += data.size();
    }
}

void MyThreadDownOldVersionFile::refuseLongerReply()
{
    const FileDown_Info& cur = m_Cur_FileDownInfo;
    qCWarning(lcTransfer) << "download longer than the listed" << cur.m_nFileSize << "bytes, aborted:"
                          << cur.m_strFileName;
    // The flag stops further writing, keeps this refusal from being made twice, and makes
    // on_finished remove the file and report the failure.
    m_bWriteFailed = true;
    const QPointer<QNetworkReply> reply = m_reply;
    // abort() emits finished at once, which would close the file and clear m_reply while
    // on_readyRead is still using them, so it is queued. By then the reply may be gone or another
    // task's reply current, hence both checks.
    QMetaObject::invokeMethod(this, [this, reply]() {
        if (reply && reply == m_reply)
            reply->abort();
    }, Qt::QueuedConnection);
}

void MyThreadDownOldVersionFile::on_downloadProgress(qint64 bytesRead, qint64 totalBytes)
{
    Q_UNUSED(bytesRead);
    Q_UNUSED(totalBytes);
}

void MyThreadDownOldVersionFile::on_finished()
{
    if (!m_reply || sender() != m_reply)
        return;
    // Takes the bytes that are still buffered. It must come before m_reply is cleared, as
    // on_readyRead does nothing without it.
    on_readyRead();
    qCDebug(lcTransfer) << "下载结束";
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply that never got a status reads as 0 and fails the range check, as does a redirect
    // status that ends the reply.
    const bool failed = reply->error() != QNetworkReply::NoError || status < 200 || status > 299;
    const ZelTls::Failure refused = ZelTls::failureOf(reply);
    if (refused != ZelTls::Failure::None)
        emit sig_ConnectionRefused(int(refused));
    reply->deleteLater();
    const QString written = m_pFile ? m_pFile->fileName() : QString();
    bool flushed = true;
    if (m_pFile) {
        // QFile buffers its writes, so a full disk may show only here, after each write() has
        // reported success.
        flushed = m_pFile->flush();
        m_pFile->close();
        m_pFile.reset();
    }
    FileDown_Info& cur = m_Cur_FileDownInfo;
    if (failed || m_bWriteFailed || !flushed) {
        qCDebug(lcTransfer) << "下载失败: status" << status << "error" << reply->error();
        // For an earlier version this name was created by the task itself (NewOnly), so no file
        // that was there before is removed.
        if (!written.isEmpty())
            QFile::remove(written);
        reportState(m_nStateFailed);
        return;
    }
    // An earlier version was written under its final name from the start, so there is nothing to
    // move.
    if (!cur.m_bMoveIntoPlace) {
        reportState(m_nStateDone);
        return;
    }
    // A program file: only the expected content goes in place.
    const QString digest = m_digest.result();
    if (m_nWritten != cur.m_nFileSize || digest.compare(cur.m_strMd5, Qt::CaseInsensitive) != 0) {
        qCDebug(lcTransfer) << "程序文件md5或大小不符, 不替换:" << cur.m_strFileName << m_nWritten << cur.m_nFileSize;
        QFile::remove(m_strTempPath);
        reportState(m_nStateFailed);
        return;
    }
    if (m_bKeepVerifiedInTemp) {
        qCDebug(lcTransfer) << "5.6 文件已校验, 暂存:" << m_strTempPath;
        reportState(m_nStateDone);
        return;
    }
    m_strTargetPath = collapseSlashes(cur.m_strDirPath + QLatin1Char('/') + cur.m_strFileName);
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // QFile::rename does not overwrite, so the old file has to go first, and its permissions must
    // be read before that. If it cannot be removed, the rename fails and the move is reported as
    // failed.
    if (existsAt(m_strTargetPath)) {
        permissions = QFile::permissions(m_strTargetPath);
        if (!QFile::remove(m_strTargetPath))
            qCDebug(lcTransfer) << "删除失败:" << m_strTargetPath;
    }
    qCDebug(lcTransfer) << "5.6 文件:" << m_strTempPath;
    if (QFile::rename(m_strTempPath, m_strTargetPath)) {
        qCDebug(lcTransfer) << "12.20  覆盖且存在文件,剪切成功 : " << m_strTempPath << m_strTargetPath;
        // The new program file takes the permissions of the one it replaces.
        QFile::setPermissions(m_strTargetPath, permissions);
        reportState(m_nStateDone);
    } else {
        qCDebug(lcTransfer) << "12.20  重大错误 ，剪切不成功   需要处理 : " << m_strTempPath << m_strTargetPath;
        reportState(m_nStateMoveFailed);
    }
}
