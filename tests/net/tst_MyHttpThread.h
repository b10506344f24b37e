/*
 * Declares a Qt Test class whose private slots run as test cases or supply their data, and whose
 * sendRequest signal hands HttpInfo requests to connected receivers.
 */
#pragma once
#include <QObject>

#include "core/HttpInfo.h"

class TestMyHttpThread : public QObject
{
    Q_OBJECT
signals:
    void sendRequest(HttpInfo info);

private slots:
    void init();
    void cleanup();
    void requestShapeByType_data();
    void requestShapeByType();
    void unknownTypesAreDropped();
    void tokenIsReadWhenSent();
    void answersAreMatchedToTheirRequests();
    void hungReplyEndsAsUnreachable();
    void overdueDownloadListRequests();
    void overdueCheckSleepsWhileNothingCanBeOverdue();
    void worksInItsOwnThread();
};
