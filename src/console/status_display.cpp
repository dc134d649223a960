/*
 * Turns the game state image and the texts in App into the positioned lines of the window.
 * BuildStatusPicture decodes the image into a report, fills each line and marks those that hold
 * received text; PaintStatus builds a fresh picture and passes it to the backend.
 */
#include "console/status_display.h"

#include "core/app_state.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

// The steps of 30 are wider than kTermPixelsPerRow, which gives the last three lines a blank row
// above them in the terminal.
constexpr int kLineTops[kStatusLineCount] = {0, 20, 40, 60, 90, 120, 150};

const char* Plural(unsigned count) {
    return count == 1 ? App.EmptyText : "s";
}

const char* RaceLabel(uint8_t raceState) {
    switch (raceState) {
        case 1:
            return "RACE : ";
        case 2:
            return "QUAL : ";
        default:
            return "NO RACE : ";
    }
}

void FormatFlags(char* out, size_t width, uint16_t flags) {
    out[0] = '\0';
    size_t used = 0;
    for (const StateFlagName& flag : StateFlagNames) {
        if (!flag.Shown || (flags & (1u << flag.Bit)) == 0) continue;
        const char* separator = used == 0 ? "" : ", ";
        FormatText(out + used, width - used, "%s%s", separator, flag.Name);
        // Measuring the stored text, bounded by width, keeps width - used from wrapping below
        // zero.
        used = BoundedLength(out, width);
    }
}

}  // namespace

void BuildStatusPicture(UiStatusPicture& picture) {
    StateReport report = ReadStateReport(App.GameStateImage);
    for (int i = 0; i < kStatusLineCount; ++i) {
        picture.Lines[i].Top = kLineTops[i];
        picture.Lines[i].Received = false;
    }
    UiTextLine* line = picture.Lines;

    FormatText(line[0].Text, sizeof line[0].Text, "Orvane for Velor - elapsed time : %d",
               static_cast<int>(App.RefreshCount));
    FormatText(line[1].Text, sizeof line[1].Text, "%d Player%s / %d Finished / %d Conn%s",
               report.NumPlayers, Plural(report.NumPlayers), report.NumFinished, report.NumConns,
               Plural(report.NumConns));
    FormatText(line[2].Text, sizeof line[2].Text, "%s Qual %d, Laps %d, Track %s",
               RaceLabel(report.RaceState), report.Qual, report.Laps, report.Track);
    // Received makes NextLineRun treat the line as one run, so a line break in the track code
    // cannot push text onto another row.
    line[2].Received = true;  // the track code
    FormatFlags(line[3].Text, sizeof line[3].Text, report.StateFlags);
    CopyText(line[4].Text, App.ChatLine);
    line[4].Received = true;
    CopyText(line[5].Text, App.StatusLine);
    // This line's origin varies with the status set, so it is looked up by StatusId.
    line[5].Received = StatusTextOf(App.StatusId).Fill == StatusFill::Received;
    // Must run before the last line is copied, or the key help would show one picture late.
    if (App.InputMode == InputMode::Idle && App.LinkStatus == LinkStatus::Ready)
        CopyText(App.MessageLine, kKeyHelp);
    CopyText(line[6].Text, App.MessageLine);
}

void PaintStatus(UiHandle window) {
    UiStatusPicture picture;
    BuildStatusPicture(picture);
    UiDrawStatus(window, picture);
}
