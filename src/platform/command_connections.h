// The command-line connections an activation listener serves, whatever carries them (a socket, a
// pipe): each runs on a thread of its own; the listener's loop joins the finished ones, its stop all.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/common/byte_stream.h"

namespace tamsel::platform {

// `Stream` is a ByteStream with shut(): the end of what this side writes, so the other side reads
// to the end of the stream.
template <class Stream>
class CommandConnections {
 public:
  // Serves `stream` with `serve` on a thread of its own.
  void start(std::shared_ptr<Stream> stream, const std::function<void(ByteStream&)>& serve) {
    Connection c;
    c.stream = std::move(stream);
    c.thread = std::thread([stream = c.stream, finished = c.finished, serve] {
      serve(*stream);
      // What was written stays readable; the handle itself goes when the connection is reaped.
      stream->shut();
      finished->store(true);
    });
    std::lock_guard lock(mu_);
    connections_.push_back(std::move(c));
  }

  // Joins the connections that have ended; with `all`, shuts the others first and joins them too.
  void reap(bool all) {
    std::list<Connection> done;
    {
      std::lock_guard lock(mu_);
      for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || it->finished->load()) {
          if (all) it->stream->shut();
          done.splice(done.end(), connections_, it++);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : done) c.thread.join();
  }

 private:
  struct Connection {
    std::shared_ptr<Stream> stream;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex mu_;
  std::list<Connection> connections_;
};

}  // namespace tamsel::platform
