#pragma once
// The codes that travel between the updater's window, its worker and the
// worker's downloader.

// What the worker reports to the window (sig_ToMainWindow).
enum UpdateResult {
    UR_Replaced = 2,        // every differing file is in place
    UR_DownloadFailed = 3,  // a download failed or was not the listed file; nothing replaced
    UR_MoveFailed = 4,      // the files could not be put in place; the old ones are back
    UR_ClientMissing = 5,   // the client program is not next to the updater
    UR_UpToDate = 6,        // nothing to update
    UR_CheckFailed = 7,     // no usable answer from the service
    UR_CertificateRefused = 8, // the service's certificate was not accepted; nothing replaced
    UR_RedirectRefused = 9, // the service redirected to plain http; nothing replaced
    UR_PlainAddressRefused = 10 // an https service gave a plain http package address; nothing replaced
};

// What the updater's downloader reports for one task (sig_DownFileState).
enum DownFileState {
    DFS_Failed = 1,     // nothing kept
    DFS_Done = 2,       // downloaded and checked (the updater keeps it in the scratch folder)
    DFS_MoveFailed = 3  // checked, but the move into place failed
};

// The window's start request to the worker (sig_toZelUpdate).
enum UpdaterCommand {
    UC_Start = 1
};
