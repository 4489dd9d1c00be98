#pragma once

#include <QString>

struct TaskProgress;

// The texts in which progress is shown, shared by the window's grid and the headless line.

// Bytes as the progress grid writes them: gigabytes, megabytes (left out when 0) and kilobytes,
// each number followed by its unit and one blank ("5МБ 251КБ ", "1ГБ 0КБ ").
QString FormatSize(quint64 bytes);

// A transfer rate ("1МБ 200КБ /с") and a time left ("1:05", "1:02:07"); empty when not known.
QString rateText(double bytesPerSecond);
QString durationText(qint64 seconds);

// How many files and bytes came from local copies, in the count's form of the line ("файлы 12,
// 5МБ 251КБ"); empty when none. Each front end says what they are.
QString copiesText(const TaskProgress& progress);
// How many files were made from older versions and the blocks they lacked, and the bytes taken
// from those ("файлы 1, из старых версий 190МБ 2КБ"); empty when none.
QString patchesText(const TaskProgress& progress);
// What a terminal says came from files already held: "из копий: …; по блокам: …", or empty.
QString fromHeldText(const TaskProgress& progress);

// The one line a terminal shows for a task, pieces separated by one blank each: the action, the
// count of files done, the bytes, rate, time left and a bar of `barWidth` cells, then the archive
// being unpacked or the current file. A piece that does not apply is left out.
QString progressLine(const TaskProgress& progress, int barWidth = 20);
