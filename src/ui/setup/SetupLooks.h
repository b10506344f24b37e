#pragma once
// Fonts and button looks shared by the setup windows.

namespace SetupLooks {

constexpr const char* FontFamily = "Microsoft YaHei";

// The blue button: white text, 1 px border in the background's colour.
constexpr const char* BlueButton =
    "QPushButton{color:white;background-color:rgba(0,120,212,255);border:1px solid rgb(0,120,212);}"
    "QPushButton:hover{color:white;background-color:rgba(16,110,190,255);border:1px solid rgb(16,110,190);}"
    "QPushButton:pressed{color:white;background-color:rgba(0,69,120,255);border:1px solid rgb(0,69,120);}";

// The white button: default text colour, light border, blue border on hover.
constexpr const char* WhiteButton =
    "QPushButton{background-color:rgba(255,255,255,255);border:1px solid rgb(238,238,238);}"
    "QPushButton:hover{background-color:rgba(229,241,251,255);border:1px solid rgb(0,120,215);}"
    "QPushButton:pressed{background-color:rgba(205,228,247,255);border:1px solid rgb(0,86,157);}";

// The folder choosers' tree: 14 px text, no border, 20 x 20 tick images
// for the three states, rows 24 px high.
constexpr const char* FolderTree =
    "QTreeWidget{font-size:14px;border:none;}"
    "QTreeWidget::indicator{width:20px;height:20px;}"
    "QTreeWidget::indicator:checked{image:url(:/Image/set_bg_check_checked.png);}"
    "QTreeWidget::indicator:unchecked{image:url(:/Image/set_bg_check_default.png);}"
    "QTreeWidget::indicator:indeterminate{image:url(:/Image/set_bg_check_indeterminate.png);}"
    "QTreeWidget::item{height:24px;}";

// The 20 x 20 tick box of the choosers' select-all boxes.
constexpr const char* TickBox =
    "QCheckBox::indicator {width: 20px;height: 20px;}"
    "QCheckBox::indicator::unchecked {image: url(:/Image/set_bg_check_default.png);}"
    "QCheckBox::indicator::checked {image: url(:/Image/set_bg_check_checked.png);}";

} // namespace SetupLooks
