#pragma once
#include <QObject>
#include <QTemporaryDir>

// The package comparison (paths, case, digests, filtered and refused
// entries, folders) and the all-or-nothing swap of program files.
class TestUpdatePackage : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;
    int m_round = 0;

private slots:
    void comparison_data();
    void comparison();
    void laterEntryReplacesEarlier();
    void decode_data();
    void decode();
    void swapAllOrNothing_data();
    void swapAllOrNothing();
    void swapRefusesFolderTarget();
};
