// Routes of the application shell: the interface files, files of the data directory and the
// folder opener, the ping that identifies an instance, and the shutdown.
#pragma once

namespace fennix::api {

class Handler;

void route_ping(Handler& h);
void route_shutdown(Handler& h);
void route_open_folder(Handler& h);
void route_index(Handler& h);
void route_assistant_js(Handler& h);
void route_capture(Handler& h);
void route_service_worker(Handler& h);
void route_static(Handler& h);
void route_files(Handler& h);

}  // namespace fennix::api
