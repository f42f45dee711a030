// Routes of the background services: the backup download, the AI pack export, the update
// check, download and installation, and the diagnostics.
#pragma once

namespace fennix::api {

class Handler;

void route_backup(Handler& h);
void route_export_pack(Handler& h);
void route_update_check(Handler& h);
void route_update_download(Handler& h);
void route_update_apply(Handler& h);
void route_diagnostics(Handler& h);

}  // namespace fennix::api
