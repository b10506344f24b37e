#pragma once
#include <QObject>

class TestMyHttpThread : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void requestShapeByType_data();
    void requestShapeByType();
    void unknownTypesAreDropped();
    void tokenIsReadWhenSent();
    void answersAreMatchedToTheirRequests();
    void hungReplyEndsAsEmptyAnswer();
    void overdueDownloadListRequests();
};
