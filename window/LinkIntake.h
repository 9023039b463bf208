#pragma once

class QMimeData;
class QWidget;
class TForm1;

// Links dropped on the window, or pasted (Ctrl+V) while the focus is not in
// a text field, are queued as jobs of their own: the link and the folder
// the Outfolder field shows, nothing else of the fields (the referer, the
// cookie, the name and the comment belong to the URL typed there). The
// log and the queue listing count as outside the text fields; the edit
// fields and the URL box keep their own drop and paste.
//
// Installs the event filter that does so on `form`, owned by it.
void InstallLinkIntake(TForm1& form);
// Lets `widget`, a part of the window beside the form (the download list),
// take drops and Ctrl+V as the form does, into the form's queue. After
// InstallLinkIntake.
void ExtendLinkIntake(TForm1& form, QWidget* widget);

enum class LinkSource { Drop, Paste };

// Queues the links of `data` (may be null) in their order, the journal
// written once after them, and logs each refused item, or why nothing was
// taken. Returns the number of jobs queued.
int QueueLinks(TForm1& form, const QMimeData* data, LinkSource source);
