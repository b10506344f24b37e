#pragma once
// What the windows share (GUI thread only): the list of secondary windows
// (wizard, preferences, choosers, history, share), which the main window
// hides all at once at sign-out; the history window the rows of the panel
// open; and the layout units every window scales its geometry by.

#include <QVector>

class QWidget;
class ZelFileHistoryWidget;

class UiState
{
public:
    // The one instance of the process (GUI thread).
    static UiState* instance();

    QVector<QWidget*> m_vec_Windows;
    ZelFileHistoryWidget* m_FileHistoryWidget = nullptr;
    int m_nWratio = 90;
    int m_nHratio = 90;
};
