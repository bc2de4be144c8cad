// The ids of the workstation's UI commands, one name for each: what a menu
// item, a command bar button or an accelerator sends, and what the command
// table lists, the context menus carry and the views compare against in
// FindCommandTarget and OnCommand. A command is named here once; nothing
// else spells its number.
//
// The frame's own commands (its menus of pages, windows and settings) and
// the menu resources' ids are not here: they are the frame's and the
// menus'.
#pragma once

#include <cstdint>

namespace app {

inline constexpr int32_t kAcknowledgeCommand = 110;
inline constexpr int32_t kAcknowledgeAllCommand = 111;
inline constexpr int32_t kValuesCommand = 114;
inline constexpr int32_t kControlCommand = 115;
inline constexpr int32_t kManualInputCommand = 116;
inline constexpr int32_t kRemoveLockCommand = 117;
inline constexpr int32_t kSetpointsCommand = 118;
inline constexpr int32_t kParametersCommand = 119;
inline constexpr int32_t kElementParametersCommand = 120;
inline constexpr int32_t kEventPanelCommand = 122;
// The value table's row moves. Ids of their own: 127 and 128 are the
// status view's and the web view's window types, which the frame's menu
// ("Статус", Ctrl+I) and the pages of the profile name.
inline constexpr int32_t kMoveUpCommand = 32994;
inline constexpr int32_t kMoveDownCommand = 32995;
inline constexpr int32_t kDeleteCommand = 129;
inline constexpr int32_t kGraphCommand = 130;
inline constexpr int32_t kTableCommand = 131;
inline constexpr int32_t kOptionsCommand = 132;
inline constexpr int32_t kPrintCommand = 133;
inline constexpr int32_t kExportCommand = 134;
inline constexpr int32_t kIec101LinkCommand = 135;
inline constexpr int32_t kIec104LinkCommand = 136;
// The summary of the object, without an entry of its own in the table.
inline constexpr int32_t kOpenSummaryCommand = 137;
inline constexpr int32_t kSchemeCommand = 138;
inline constexpr int32_t kEventsCommand = 139;
inline constexpr int32_t kPollDeviceCommand = 140;
inline constexpr int32_t kSyncClockCommand = 141;
inline constexpr int32_t kWatchCommand = 142;
inline constexpr int32_t kSetPasswordCommand = 145;
inline constexpr int32_t kEnableCommand = 146;
inline constexpr int32_t kDisableCommand = 147;
inline constexpr int32_t kTransmissionCommand = 149;
// The journal of the object without its "Window" section; not in the table.
inline constexpr int32_t kOpenEventsCommand = 151;
inline constexpr int32_t kToolbarCommand = 154;
inline constexpr int32_t kStatusBarCommand = 155;
// The periods: the current events, the day so far, a week, a month, an
// interval the operator picks.
inline constexpr int32_t kCurrentPeriodCommand = 156;
inline constexpr int32_t kDayCommand = 157;
inline constexpr int32_t kWeekCommand = 158;
inline constexpr int32_t kMonthCommand = 159;
inline constexpr int32_t kEditCommand = 161;
inline constexpr int32_t kIntervalCommand = 166;
inline constexpr int32_t kImportanceCommand = 169;
inline constexpr int32_t kCreatePortfolioCommand = 171;
inline constexpr int32_t kPauseCommand = 172;
inline constexpr int32_t kServiceObjectsCommand = 174;
inline constexpr int32_t kObjectSeriesCommand = 175;
inline constexpr int32_t kSaveAsCommand = 177;
inline constexpr int32_t kMetricsCommand = 178;
inline constexpr int32_t kGroupTableCommand = 180;
// The graph's zoom, legend, following of the current time, panes, markers
// and stepped lines.
inline constexpr int32_t kZoomCommand = 4001;
inline constexpr int32_t kLegendCommand = 32797;
inline constexpr int32_t kFollowCommand = 32830;
inline constexpr int32_t kAddPaneCommand = 32856;
inline constexpr int32_t kDeletePaneCommand = 32858;
inline constexpr int32_t kMarkersCommand = 32984;
inline constexpr int32_t kSteppedCommand = 32985;
inline constexpr int32_t kRenameCommand = 32838;
// Stands in a menu for the colour commands, which the frame fills in.
inline constexpr int32_t kColorsPlaceholder = 32864;
inline constexpr int32_t kCopyCommand = 32887;
inline constexpr int32_t kPasteCommand = 32889;
inline constexpr int32_t kOpenCommand = 32945;
inline constexpr int32_t kAddObjectsCommand = 32960;
inline constexpr int32_t kSortByNameCommand = 32991;
inline constexpr int32_t kSortByChannelCommand = 32992;
inline constexpr int32_t kClearCommand = 32993;
// The "Создать" group: the base plus the record type of the object the
// command creates.
inline constexpr int32_t kCreateCommandBase = 40000;
inline constexpr int32_t kFirstCreateCommand = kCreateCommandBase + 1;
inline constexpr int32_t kLastCreateCommand = kCreateCommandBase + 99;
constexpr int32_t CreateCommand(uint8_t record_type) { return kCreateCommandBase + record_type; }
// The named colours 1 to 8, in their order.
inline constexpr int32_t kFirstColorCommand = 40400;
inline constexpr int32_t kLastColorCommand = 40407;

}  // namespace app
