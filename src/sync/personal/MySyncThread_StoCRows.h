#pragma once
// Rows of the server-to-client folder passes and of the two-step renames.

#include "core/StoC_FolderJoinRow.h"
#include "core/StoC_NewFolderRow.h"

#include <QString>
#include <QVariantList>

// One parked item: under temp_name in folder pid, to be named c_name.
struct StoC_TempNameRow
{
    QString id;
    QString temp_name;
    QString c_name;
    QString pid;
};

// The staging columns every pass reads first: f_id, name, pid, path, status.
template <typename Row>
void FillStagedColumns(Row& r, const QVariantList& v)
{
    r.f_id = v.value(0).toString();
    r.name = v.value(1).toString();
    r.pid = v.value(2).toString();
    r.path = v.value(3).toString();
    r.status = v.value(4).toInt();
}

// The record columns that follow them in the known-item joins: c_name,
// c_pid, c_status, s_name, s_pid, s_status.
template <typename Row>
void FillRecordColumns(Row& r, const QVariantList& v)
{
    r.c_name = v.value(5).toString();
    r.c_pid = v.value(6).toString();
    r.c_status = v.value(7).toInt();
    r.s_name = v.value(8).toString();
    r.s_pid = v.value(9).toString();
    r.s_status = v.value(10).toInt();
}
