// Style of the menu buttons: the settings drop-down's entries and the
// recent-operations row menu share it.
#pragma once

inline constexpr char S11[] =
    "QPushButton{text-align: left;background-color:rgba(255,255,255,255);border-left: 0px solid rgb(238,238,238);"
    "border-right: 0px solid rgb(238,238,238);border-top: 0px solid rgb(238,238,238);border-bottom: 0px solid rgb(238,238,238);}"
    "QPushButton:hover{background-color:rgba(244,244,244,255);border-left: 0px solid rgb(0,120,215);"
    "border-right: 0px solid rgb(0,120,215);border-top: 0px solid rgb(0,120,215);border-bottom: 0px solid rgb(0,120,215);}"
    "QPushButton:pressed{background-color:rgba(234,234,234,255);border-left: 0px solid rgb(0,86,157);"
    "border-right: 0px solid rgb(0,86,157);border-top: 0px solid rgb(0,86,157);border-bottom: 0px solid rgb(0,86,157);}";
