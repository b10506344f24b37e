#include "ZelWebLogin.h"
// Interface first; the worker's body follows.
ZelWebLogin::ZelWebLogin(QObject* parent) : QObject(parent) {}
ZelWebLogin::~ZelWebLogin() = default;
QString ZelWebLogin::SizeToText(quint64) { return QString(); }
quint64 ZelWebLogin::UsedPercent(quint64, quint64) { return 0; }
void ZelWebLogin::slot_Receive_Order(QString) {}
void ZelWebLogin::finishedSlot(QNetworkReply*) {}
void ZelWebLogin::InitData() {}
void ZelWebLogin::Exit_InitData() {}
void ZelWebLogin::onconnected() {}
void ZelWebLogin::closeConnection() {}
void ZelWebLogin::onTextMessageReceived(QString) {}
void ZelWebLogin::on_finished() {}
void ZelWebLogin::on_readyRead() {}
