#include "MyHttpThread.h"
// Interface first; the sender's body follows.
MyHttpThread::MyHttpThread(QObject* parent) : QObject(parent) {}
MyHttpThread::~MyHttpThread() = default;
void MyHttpThread::slot_From_myWindow(HttpInfo) {}
void MyHttpThread::Init() {}
void MyHttpThread::finishedSlot(QNetworkReply*) {}
