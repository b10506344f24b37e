#pragma once
// The storage chooser's requests for the group disks: the list of the
// user's groups, and the folder tree of one group (its root number, its
// listing, asked again every 500 ms while the service has not finished it
// within the shared budget of re-polls, and, once the tree stands, the
// release of the listing). Owns its network access, the running mark of
// the group chain and the generation that makes a delayed step of an ended
// chain do nothing. A reply that the token expired asks for a refresh and
// sends the same request again after a pause, a bounded number of times.
//
// The group list goes to MyDatabase (ParseGroupList), the group's tree to
// its key there (BuildGroupFolderTree); the chooser is told by signals.

#include <QMap>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class GroupDiskQuery : public QObject
{
    Q_OBJECT

public:
    explicit GroupDiskQuery(QObject* parent = nullptr);

    // Asks for the user's groups (a list asked earlier no longer counts).
    void QueryGroups();
    // Starts the tree chain of the group `key` (user number followed by the
    // group number); false, nothing sent, while a chain runs.
    bool Start(const QString& key, const QString& groupNumber);
    // Ends the running chain without a notice; its replies change nothing.
    void Cancel();
    bool IsRunning() const { return m_b_GroupQueryRunning; }

signals:
    void sig_GroupsListed();
    // The group's tree is built under its key in MyDatabase.
    void sig_TreeReady(QString key);
    // The chain ended by a failure (text for the user); the mark is cleared.
    void sig_Failed(QString text);
    // A reply said the access token expired (the window refreshes it).
    void sig_TokenExpired();

private slots:
    void finishedSlot(QNetworkReply* reply);

private:
    void Send(int kind);
    void SendAgain(int kind, int delayMs);
    // Handles one reply of the chain by the reader's result.
    void OnChainReply(int kind, int result, const QString& failure);
    void EndChain(const QString& failure);

    QNetworkAccessManager* m_pNetManager = nullptr;
    QMap<QNetworkReply*, int> m_map_ReplyType;
    QMap<QNetworkReply*, int> m_map_ReplyFetch;
    bool m_b_GroupQueryRunning = false;
    // Generation of the chain, and of the groups request.
    int m_n_Fetch = 0;
    int m_n_GroupsFetch = 0;
    int m_n_TokenRetries = 0;
    int m_n_GroupsTokenRetries = 0;
    QString m_str_Key;
    QString m_str_GroupNumber;
};
