/*
 * Runs a room connection: it dials the signalling socket, directly or through a proxy, exchanges
 * protobuf messages over it and drives a media engine with them. The handle owns an io_context
 * with one thread, where Core's coroutines run and where media callbacks are posted. Connecting
 * reads the join answer, sets up model and engine, then starts the read and ping loops. Incoming
 * messages go through the room model, whose steps are carried out in order, while outgoing ones
 * queue for a single writer. The connection ends in lose, which closes the engine and the event
 * queue once.
 */
#include "voice/room/webrtc_room.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "voice/room/media_engine.hpp"
#include "voice/room/room_signal.pb.h"
#include "voice/room/signal_address.hpp"
#include "voice/room/signalling/proxy_answer.hpp"
#include "voice/room/signalling/room_model.hpp"

namespace kelo::voice::room {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Completes with a tuple that starts with the error_code, so a failed operation comes back as a
// value to test instead of an exception.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// ---- the socket -----------------------------------------------------------------------------

class SignalSocket {
 public:
  virtual ~SignalSocket() = default;
  virtual asio::awaitable<error_code> read(std::string& out) = 0;
  virtual asio::awaitable<error_code> write(const std::string& bytes) = 0;
  virtual asio::awaitable<error_code> close_handshake() = 0;
  // Drops the connection at once; every pending operation ends with an error.
  virtual void drop() = 0;
};

// One implementation serves both layerings, a WebSocket directly on TCP or on TLS over TCP;
// get_lowest_layer finds the TCP stream in either.
template <class Next>
class BeastSocket final : public SignalSocket {
 public:
  template <class... Args>
  explicit BeastSocket(Args&&... args) : ws(std::forward<Args>(args)...) {}

  // Gives one whole message, however many frames carried it. On an error `out` is left as it was.
  asio::awaitable<error_code> read(std::string& out) override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    if (!ec) out = beast::buffers_to_string(buffer.data());
    co_return ec;
  }
  // The buffer only borrows `bytes`, so the caller must keep the string alive until this
  // completes. Beast allows one pending write per stream, which Core keeps to by having a single
  // write_loop.
  asio::awaitable<error_code> write(const std::string& bytes) override {
    auto [ec, n] = co_await ws.async_write(asio::buffer(bytes), tuple_awaitable);
    co_return ec;
  }
  asio::awaitable<error_code> close_handshake() override {
    // Once the server has answered our close frame, a TLS peer may still keep us waiting for its
    // closing alert (it waits for us to close first): give the whole exchange a second, then the
    // stream closes the socket itself.
    ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(1), websocket::stream_base::none(), false});
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
    co_return ec;
  }
  void drop() override {
    error_code ignored;
    // The result is ignored because the peer may already have closed the connection; the close
    // below follows in any case.
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close();
  }

  websocket::stream<Next> ws;
};

using PlainSocket = BeastSocket<beast::tcp_stream>;
using TlsSocket = BeastSocket<beast::ssl_stream<beast::tcp_stream>>;

// The value is copied at once, since a later change of the environment may invalidate getenv's
// pointer.
std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// ---- records ----------------------------------------------------------------------------

// A remote audio track once its publication is known.
class SubscribedTrack final : public RemoteAudioTrack {
 public:
  SubscribedTrack(std::string sid, std::shared_ptr<RemoteMediaTrack> media) : sid_(std::move(sid)), media_(std::move(media)) {}
  std::string sid() const override { return sid_; }
  tl::expected<std::shared_ptr<RemoteAudioStream>, std::string> open_stream(std::uint32_t sample_rate,
                                                                           std::uint32_t channels) override {
    return media_->open_stream(sample_rate, channels);
  }
  void end() { media_->end(); }

 private:
  std::string sid_;
  std::shared_ptr<RemoteMediaTrack> media_;
};

// ---- the connection -------------------------------------------------------------------------

// Everything below runs on the connection's own thread, except where a function says it takes
// the members lock (those are the getters other threads call).
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(asio::io_context& io, RoomLimits limits) : io_(io), limits_(limits), events_(std::make_shared<RoomEvents>()) {}

  const std::shared_ptr<RoomEvents>& events() const { return events_; }

  // ---- connecting ----

  asio::awaitable<tl::expected<void, std::string>> connect(SignalAddress address, std::string token, RoomOptions options) {
    // Kept in the coroutine's frame, so that Core outlives the suspensions below even if its other
    // owners let go meanwhile.
    auto self = shared_from_this();
    asio::steady_timer limit(io_);
    // Tells a timeout from the ordinary error that dropping the socket causes in connect_steps. It
    // is shared because the timer's handler can still be queued when this coroutine has finished.
    auto timed_out = std::make_shared<bool>(false);
    limit.expires_after(limits_.connect);
    limit.async_wait([this, self, timed_out](error_code ec) {
      if (ec) return;
      *timed_out = true;
      // Dropping the socket makes the operation pending on it fail, which resumes connect_steps.
      // The connection is in raw_ until the WebSocket stream takes it over, and in socket_ after
      // that.
      if (socket_) socket_->drop();
      if (raw_) raw_->close();
      wake_all();
    });
    auto result = co_await connect_steps(address, token, options);
    limit.cancel();
    // Replaces the error of the interrupted operation, which would name a symptom and not the
    // cause.
    if (*timed_out) result = tl::unexpected(std::string("timed out"));
    if (!result) {
      shut_down();
      co_return result;
    }
    // Started after connect_steps has read the join answer, so two reads are never pending on the
    // socket at once.
    asio::co_spawn(io_, read_loop(), asio::detached);
    asio::co_spawn(io_, ping_loop(), asio::detached);
    co_return result;
  }

  // ---- the room's operations ----

  Participant local_participant() const {
    std::lock_guard lock(members_mutex_);
    return model_.local;
  }

  // Returns copies, in sid order, so the caller holds nothing of the model once the lock is
  // released.
  std::vector<Participant> remote_participants() const {
    std::lock_guard lock(members_mutex_);
    std::vector<Participant> out;
    for (const auto& [sid, participant] : model_.remotes) out.push_back(participant);
    return out;
  }

  tl::expected<std::shared_ptr<AudioSource>, std::string> create_audio_source(const AudioSourceOptions& options,
                                                                             std::uint32_t rate, std::uint32_t channels,
                                                                             std::uint32_t queue_ms) {
    std::lock_guard lock(engine_mutex_);
    // lose moves the engine out under this same lock, so a call from another thread finds either a
    // usable engine or none.
    if (!engine_) return tl::unexpected(std::string("disconnected"));
    return engine_->create_audio_source(options, rate, channels, queue_ms);
  }

  tl::expected<std::shared_ptr<LocalAudioTrack>, std::string> create_local_track(std::string name,
                                                                                std::shared_ptr<AudioSource> source) {
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return tl::unexpected(std::string("disconnected"));
    // A weak pointer, so the track's callback does not keep Core alive. The post brings the change
    // onto the connection's thread, and `this` is used only while `self` holds Core.
    std::weak_ptr<Core> weak = shared_from_this();
    auto made = engine_->create_local_track(std::move(name), std::move(source), [weak, this](bool muted) {
      if (auto self = weak.lock()) asio::post(io_, [self, this, muted] { local_mute_changed(muted); });
    });
    // Held weakly because the caller owns the track. A later track takes this place and becomes
    // the one that the server's mutes act on.
    if (made) local_track_ = *made;
    return made;
  }

  // Publishes under one deadline: the server first accepts the track and names its sid, then the
  // publisher connection is negotiated, and last the track joins the local participant. With a
  // limit of 10 seconds, 4 spent waiting for the sid leave 6 for the media connection.
  asio::awaitable<tl::expected<void, std::string>> publish(std::shared_ptr<LocalAudioTrack> track, TrackSource source) {
    auto self = shared_from_this();
    if (lost_) co_return tl::unexpected(std::string("disconnected"));
    const auto deadline = Clock::now() + limits_.publish;
    std::string cid;
    {
      std::lock_guard lock(engine_mutex_);
      cid = engine_->local_track_id(*track);
    }
    if (cid.empty()) co_return tl::unexpected(std::string("the track was not made by this room"));

    livekit::SignalRequest request;
    auto* add = request.mutable_add_track();
    add->set_cid(cid);
    add->set_name(track->name());
    add->set_type(livekit::AUDIO);
    add->set_muted(track->muted());
    add->set_source(source == TrackSource::microphone ? livekit::MICROPHONE : livekit::UNKNOWN);
    send(request);

    // Woken by TrackAccepted, which step_room lists after storing the publication under this
    // client id.
    if (!co_await wait_until([&] { return model_.published.contains(cid); }, deadline)) {
      co_return tl::unexpected(std::string(lost_ ? "disconnected" : "timed out"));
    }
    // Copied because the coroutine suspends again below, and the model can change in the meantime.
    const auto publication = model_.published.at(cid);
    {
      std::lock_guard lock(engine_mutex_);
      // Tested again because lose may have taken the engine while this coroutine was suspended.
      if (!engine_) co_return tl::unexpected(std::string("disconnected"));
      if (auto added = engine_->add_local_track(track); !added) co_return tl::unexpected(added.error());
    }
    negotiate_publisher();
    // Both outcomes end the wait, so a failed negotiation is reported at once and not at the
    // deadline.
    if (!co_await wait_until([&] { return publisher_connected_ || !publish_error_.empty(); }, deadline)) {
      co_return tl::unexpected(std::string(lost_ ? "disconnected" : "timed out"));
    }
    if (!publish_error_.empty()) co_return tl::unexpected(publish_error_);
    {
      std::lock_guard lock(members_mutex_);
      // From here on step_room recognises server mutes of this track, and local_mute_changed sends
      // changes itself. No suspension lies between this and the push_back below, so no handler
      // sees the sid without its entry.
      model_.local_track_sid = publication.sid;
    }
    // The server may have been told of a mute change before the track had its sid.
    if (track->muted() != publication.muted) send_mute(track->muted());
    {
      std::lock_guard lock(members_mutex_);
      auto entry = publication;
      // Takes the track's state of this moment, which may differ from the one the server recorded
      // when it accepted the track.
      entry.muted = track->muted();
      model_.local.tracks.push_back(entry);
    }
    co_return tl::expected<void, std::string>();
  }

  // Leaves the room: a leave message and the socket's closing handshake, at most the close
  // limit, then the connection is dropped in any case.
  asio::awaitable<void> close() {
    auto self = shared_from_this();
    if (lost_) co_return;
    asio::steady_timer limit(io_);
    limit.expires_after(limits_.close);
    limit.async_wait([this, self](error_code ec) {
      if (ec) return;
      // Without an answer from the server, dropping the socket makes the closing handshake fail,
      // so the coroutine goes on to lose.
      if (socket_) socket_->drop();
      wake_all();
    });
    livekit::SignalRequest request;
    request.mutable_leave()->set_can_reconnect(false);
    request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    send(request);
    // Lets write_loop empty the outbox, so the leave message is written before the close frame. A
    // lost connection ends the wait too, since nothing more can be sent then.
    co_await wait_until([&] { return !writing_ || lost_; }, Clock::now() + limits_.close);
    if (socket_ && !lost_) {
      // Set before the handshake because read_loop can notice the closing first, and it picks its
      // reason by this flag.
      closing_ = true;
      co_await socket_->close_handshake();
    }
    limit.cancel();
    // Does nothing when read_loop has already reported the end.
    lose("left the room");
  }

  // The handle is gone: drop everything without a word to the server.
  void shut_down() {
    closing_ = true;
    lose("left the room");
    // Still set when connecting failed before a WebSocket stream took the TCP socket, for example
    // at the proxy. lose does not touch it, so it is closed here.
    if (raw_) {
      error_code ignored;
      raw_->close(ignored);
    }
  }

 private:
  // ---- connecting, step by step ----

  asio::awaitable<tl::expected<void, std::string>> connect_steps(const SignalAddress& address, const std::string& token,
                                                                 RoomOptions options) {
    auto proxy = choose_proxy(address, read_env);
    if (!proxy) co_return tl::unexpected(proxy.error());
    // Behind a proxy, only the proxy's name is resolved here; the room's host is passed on by name
    // in the CONNECT request.
    const std::string dial_host = *proxy ? (*proxy)->host : address.host;
    const std::uint16_t dial_port = *proxy ? (*proxy)->port : address.port;

    tcp::resolver resolver(io_);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(dial_host, std::to_string(dial_port), tuple_awaitable);
    if (resolve_ec) co_return tl::unexpected(fmt::format("could not find {}: {}", dial_host, resolve_ec.message()));
    // A member and not a local, so that the connect limit can close it from its handler.
    raw_ = std::make_unique<tcp::socket>(io_);
    auto [connect_ec, endpoint] = co_await asio::async_connect(*raw_, endpoints, tuple_awaitable);
    if (connect_ec) {
      co_return tl::unexpected(fmt::format("could not reach {}: {}", host_and_port(dial_host, dial_port), connect_ec.message()));
    }
    if (*proxy) {
      if (auto tunnel = co_await open_tunnel(**proxy, address); !tunnel) co_return tl::unexpected(tunnel.error());
    }

    // Names the room server even when a proxy was dialled, because the WebSocket handshake travels
    // through the tunnel to that server.
    const auto host_header = host_and_port(address.host, address.port);
    const auto target = signal_target(address, token, options.auto_subscribe);
    websocket::response_type response;
    error_code handshake_ec;
    if (address.secure) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      tls_->set_default_verify_paths();
      tls_->set_verify_mode(asio::ssl::verify_peer);
      auto socket = std::make_unique<TlsSocket>(beast::tcp_stream(std::move(*raw_)), *tls_);
      // The TCP connection now belongs to the new stream. Resetting the emptied socket makes the
      // timeout handler and shut_down skip it.
      raw_.reset();
      auto& tls_stream = socket->ws.next_layer();
      // Sends the host name in the TLS handshake (SNI), so that a server with several names can
      // choose the matching certificate. It has to be set before the handshake starts.
      if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), address.host.c_str())) {
        co_return tl::unexpected(std::string("TLS setup failed"));
      }
      // verify_peer by itself checks the certificate's chain; this also ties the certificate to
      // the host we asked for.
      tls_stream.set_verify_callback(asio::ssl::host_name_verification(address.host));
      // socket_ exposes only the SignalSocket interface, so the typed stream is remembered here.
      // Moving the unique_ptr does not move the object, and both `ws` and `tls_stream` stay valid.
      auto* ws = &socket->ws;
      // Stored before the handshakes, so the connect limit can drop the socket while they are
      // pending.
      socket_ = std::move(socket);
      auto [tls_ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
      if (tls_ec) co_return tl::unexpected(fmt::format("TLS with {} failed: {}", address.host, tls_ec.message()));
      // The messages are serialised protobuf, which need not be valid UTF-8 as a WebSocket text
      // message must be.
      ws->binary(true);
      auto [ec] = co_await ws->async_handshake(response, host_header, target, tuple_awaitable);
      handshake_ec = ec;
    } else {
      auto socket = std::make_unique<PlainSocket>(beast::tcp_stream(std::move(*raw_)));
      raw_.reset();
      auto* ws = &socket->ws;
      // As on the TLS side, stored before the handshake so that the connect limit can reach it.
      socket_ = std::move(socket);
      ws->binary(true);
      auto [ec] = co_await ws->async_handshake(response, host_header, target, tuple_awaitable);
      handshake_ec = ec;
    }
    if (handshake_ec) {
      if (response.result_int() != 0 && response.result() != beast::http::status::switching_protocols) {
        co_return tl::unexpected(fmt::format("the server refused the connection (HTTP {} {})", response.result_int(),
                                             std::string(response.reason())));
      }
      co_return tl::unexpected(fmt::format("signalling with {} failed: {}", address.host, handshake_ec.message()));
    }

    std::string first;
    if (auto ec = co_await socket_->read(first)) {
      co_return tl::unexpected(fmt::format("the server closed the connection before the join answer: {}", ec.message()));
    }
    livekit::SignalResponse message;
    if (!message.ParseFromString(first) || !message.has_join()) {
      if (message.has_leave()) co_return tl::unexpected(std::string("the server refused the join"));
      co_return tl::unexpected(std::string("the server did not answer the join"));
    }
    co_return start_room(message.join());
  }

  asio::awaitable<tl::expected<void, std::string>> open_tunnel(const ProxyRoute& proxy, const SignalAddress& address) {
    const auto authority = host_and_port(address.host, address.port);
    std::string request = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", authority);
    if (!proxy.authorization.empty()) request += fmt::format("Proxy-Authorization: {}\r\n", proxy.authorization);
    request += "\r\n";
    auto [write_ec, written] = co_await asio::async_write(*raw_, asio::buffer(request), tuple_awaitable);
    if (write_ec) co_return tl::unexpected(fmt::format("the proxy closed the connection: {}", write_ec.message()));
    // Read byte by byte up to the blank line, so nothing of the tunnel's own bytes is taken.
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      char c = 0;
      auto [ec, n] = co_await raw_->async_read_some(asio::buffer(&c, 1), tuple_awaitable);
      if (ec) co_return tl::unexpected(fmt::format("the proxy closed the connection: {}", ec.message()));
      head.push_back(c);
      // Bounds the memory and time spent on a proxy that keeps sending without ever reaching a
      // blank line.
      if (head.size() > proxy_answer_max_bytes) co_return tl::unexpected(std::string("the proxy's answer is too long"));
    }
    co_return read_proxy_answer(head);
  }

  tl::expected<void, std::string> start_room(const livekit::JoinResponse& join) {
    {
      std::lock_guard lock(members_mutex_);
      model_ = room_from_join(join);
    }
    // Both are whole seconds. An interval of 0 turns the ping loop off, and a timeout of 0 turns
    // off its check for silence.
    ping_interval_ = std::chrono::seconds(join.ping_interval());
    ping_timeout_ = std::chrono::seconds(join.ping_timeout());
    std::vector<IceServer> servers;
    for (const auto& server : join.ice_servers()) {
      servers.push_back(IceServer{{server.urls().begin(), server.urls().end()}, server.username(), server.credential()});
    }
    // The engine holds these callbacks and Core holds the engine, so a strong pointer would form a
    // cycle. Each callback only posts, which keeps Core's state on its own thread whichever thread
    // the engine calls from.
    std::weak_ptr<Core> weak = shared_from_this();
    MediaCallbacks callbacks;
    callbacks.on_candidate = [weak, this](PeerRole role, std::string candidate) {
      if (auto self = weak.lock()) asio::post(io_, [self, this, role, candidate] { send_candidate(role, candidate); });
    };
    callbacks.on_state = [weak, this](PeerRole role, PeerState state) {
      if (auto self = weak.lock()) asio::post(io_, [self, this, role, state] { peer_state(role, state); });
    };
    callbacks.on_track = [weak, this](std::shared_ptr<RemoteMediaTrack> track, std::vector<std::string> streams) {
      if (auto self = weak.lock()) {
        asio::post(io_, [self, this, track, streams] { track_arrived(track, streams); });
      }
    };
    callbacks.on_track_removed = [weak, this](std::string id) {
      if (auto self = weak.lock()) asio::post(io_, [self, this, id] { track_removed(id); });
    };
    auto engine = make_media_engine(std::move(servers), std::move(callbacks));
    if (!engine) return tl::unexpected(engine.error());
    // Taken only for the hand-over, after the engine has been made, so other threads are not held
    // up while it is being built.
    std::lock_guard lock(engine_mutex_);
    engine_ = std::move(*engine);
    return {};
  }

  // ---- the running connection ----

  asio::awaitable<void> read_loop() {
    auto self = shared_from_this();
    for (;;) {
      std::string bytes;
      // Tested before each read, because handling the previous message may have ended the
      // connection, as a leave from the server does.
      if (lost_ || !socket_) co_return;
      auto ec = co_await socket_->read(bytes);
      if (ec) {
        // With closing_ set, the failed read is the result of our own leave and is not blamed on
        // the server.
        lose(closing_ ? "left the room" : fmt::format("the server closed the connection: {}", ec.message()));
        co_return;
      }
      livekit::SignalResponse message;
      if (!message.ParseFromString(bytes)) continue;  // a message we cannot read is skipped
      handle(message);
    }
  }

  asio::awaitable<void> ping_loop() {
    auto self = shared_from_this();
    if (ping_interval_.count() <= 0) co_return;
    asio::steady_timer timer(io_);
    // Starts the count at the loop's beginning; the default time point could make the first check
    // see a long silence.
    last_pong_ = Clock::now();
    while (!lost_) {
      timer.expires_after(ping_interval_);
      // Lets lose cut the sleep short. It is cleared right after the wait because the timer lives
      // in this coroutine's frame.
      ping_timer_ = &timer;
      co_await timer.async_wait(tuple_awaitable);
      ping_timer_ = nullptr;
      if (lost_) co_return;
      // With an interval of 5 seconds and a timeout of 15, the connection is given up at the first
      // tick that finds the last pong more than 20 seconds old.
      if (ping_timeout_.count() > 0 && Clock::now() - last_pong_ > ping_timeout_ + ping_interval_) {
        lose("the server stopped answering");
        co_return;
      }
      const auto now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      // Two kinds of ping go out with the same time. The model turns either kind of answer into
      // PongSeen, so one of them is enough to keep the connection.
      livekit::SignalRequest ping;
      ping.set_ping(now_ms);
      send(ping);
      livekit::SignalRequest ping_req;
      ping_req.mutable_ping_req()->set_timestamp(now_ms);
      send(ping_req);
    }
  }

  // One message from the server: the room model takes it, then what it asks for is done here.
  void handle(const livekit::SignalResponse& message) {
    std::vector<RoomStep> steps;
    {
      // The lock covers the model's change and is released before the steps are carried out,
      // because a step can reach lose, which takes this non-recursive mutex itself.
      std::lock_guard lock(members_mutex_);
      steps = step_room(model_, message);
    }
    carry_out(std::move(steps));
  }

  void carry_out(std::vector<RoomStep> steps) {
    // The order matters: a participant's unsubscribes, for instance, are listed before the event
    // that the participant left.
    for (auto& step : steps) std::visit([this](auto& s) { carry_out_one(s); }, step);
  }

  // Takes the steps that a RoomEvent can be built from and passes them on as they are. The other
  // step types have their own overloads below.
  template <class Event>
    requires(std::is_constructible_v<RoomEvent, Event>)
  void carry_out_one(Event& event) {
    push(std::move(event));
  }
  void carry_out_one(RemoteDescription& description) {
    if (description.subscriber) {
      subscriber_offer(description.type, description.sdp);
    } else {
      publisher_answer(description.type, description.sdp);
    }
  }
  void carry_out_one(RemoteCandidate& candidate) {
    std::lock_guard lock(engine_mutex_);
    if (engine_) engine_->add_remote_candidate(candidate.subscriber ? PeerRole::subscriber : PeerRole::publisher,
                                               candidate.init);
  }
  void carry_out_one(Subscribe& subscribe) {
    const auto& sid = subscribe.publication.sid;
    auto waiting = waiting_media_.find(sid);
    if (waiting == waiting_media_.end()) return;  // never: the model pairs only media it was told of
    auto media = waiting->second;
    waiting_media_.erase(waiting);
    // When the same sid is paired again, the earlier media is ended before its entry is replaced,
    // as nothing would refer to it here afterwards.
    if (auto old = subscribed_.find(sid); old != subscribed_.end()) old->second->end();
    auto subscribed = std::make_shared<SubscribedTrack>(sid, media);
    subscribed_[sid] = subscribed;
    // Remembered because track_removed is given the library's id, which need not be the sid.
    media_ids_[sid] = media->track_id();
    // Media other than audio is announced with a null track, yet stays in subscribed_ so that it
    // can be ended later.
    push(TrackSubscribed{std::move(subscribe.participant), std::move(subscribe.publication),
                         media->is_audio() ? std::shared_ptr<RemoteAudioTrack>(subscribed) : nullptr});
  }
  void carry_out_one(Unsubscribe& unsubscribe) {
    auto it = subscribed_.find(unsubscribe.publication.sid);
    // No entry means that no media is held for this sid, so no end is announced.
    if (it == subscribed_.end()) return;
    it->second->end();
    subscribed_.erase(it);
    media_ids_.erase(unsubscribe.publication.sid);
    push(TrackUnsubscribed{std::move(unsubscribe.participant), std::move(unsubscribe.publication)});
  }
  void carry_out_one(ServerMute& mute) {
    // Nothing is left to mute once the track's owners have let it go.
    if (auto track = local_track_.lock()) {
      if (mute.muted) {
        track->mute();
      } else {
        track->unmute();
      }
    }
  }
  // The publication is already in the model, so the waiting publish finds it when it tests its
  // condition again.
  void carry_out_one(TrackAccepted&) { wake_all(); }
  void carry_out_one(SessionEnded&) { lose("the server ended the session"); }
  void carry_out_one(PongSeen&) { last_pong_ = Clock::now(); }

  // Starts a chain: set the offer, create the answer, send it. The callback posts the next step
  // instead of calling it, because answer_subscriber locks engine_mutex_, which this function
  // holds while it calls the engine.
  void subscriber_offer(const std::string& type, const std::string& sdp) {
    std::weak_ptr<Core> weak = shared_from_this();
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    engine_->set_remote_description(PeerRole::subscriber, type, sdp, [weak, this](tl::expected<void, std::string> set) {
      auto self = weak.lock();
      if (!self) return;
      if (!set) {
        asio::post(io_, [self, this, error = set.error()] { lose(fmt::format("the server's offer was not usable: {}", error)); });
        return;
      }
      asio::post(io_, [self, this] { answer_subscriber(); });
    });
  }

  void answer_subscriber() {
    std::weak_ptr<Core> weak = shared_from_this();
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    engine_->create_answer(PeerRole::subscriber, [weak, this](tl::expected<std::string, std::string> sdp) {
      auto self = weak.lock();
      if (!self) return;
      asio::post(io_, [self, this, sdp] {
        // An offer left unanswered means no subscriber media, so this failure ends the whole
        // connection and not a single operation.
        if (!sdp) return lose(fmt::format("could not answer the server's offer: {}", sdp.error()));
        livekit::SignalRequest request;
        request.mutable_answer()->set_type("answer");
        request.mutable_answer()->set_sdp(*sdp);
        send(request);
      });
    });
  }

  void negotiate_publisher() {
    std::weak_ptr<Core> weak = shared_from_this();
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    engine_->create_offer(PeerRole::publisher, [weak, this](tl::expected<std::string, std::string> sdp) {
      auto self = weak.lock();
      if (!self) return;
      asio::post(io_, [self, this, sdp] {
        if (!sdp) {
          // Fails the waiting publish and leaves the room itself running, unlike a failure on the
          // subscriber's side.
          publish_error_ = sdp.error();
          wake_all();
          return;
        }
        livekit::SignalRequest request;
        request.mutable_offer()->set_type("offer");
        request.mutable_offer()->set_sdp(*sdp);
        send(request);
      });
    });
  }

  void publisher_answer(const std::string& type, const std::string& sdp) {
    std::weak_ptr<Core> weak = shared_from_this();
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    engine_->set_remote_description(PeerRole::publisher, type, sdp, [weak, this](tl::expected<void, std::string> set) {
      auto self = weak.lock();
      // Success needs no further step here; peer_state reports when the publisher has connected,
      // and that is what publish waits for.
      if (!self || set) return;
      asio::post(io_, [self, this, error = set.error()] {
        publish_error_ = fmt::format("the server's answer was not usable: {}", error);
        wake_all();
      });
    });
  }

  void send_candidate(PeerRole role, const std::string& candidate) {
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidate);
    request.mutable_trickle()->set_target(role == PeerRole::subscriber ? livekit::SUBSCRIBER : livekit::PUBLISHER);
    send(request);
  }

  void peer_state(PeerRole role, PeerState state) {
    // Stays true once set, so a later failure of the publisher counts as the loss of a working
    // connection.
    if (role == PeerRole::publisher && state == PeerState::connected) publisher_connected_ = true;
    if (state == PeerState::failed) {
      // A publisher that fails before it ever connected fails the publish alone. A later failure,
      // or one of the subscriber, ends the room.
      if (role == PeerRole::publisher && !publisher_connected_) {
        publish_error_ = "the media connection failed";
      } else {
        lose("the media connection failed");
      }
    }
    wake_all();
  }

  // ---- members and tracks ----

  // Media arrived on the subscriber connection.
  void track_arrived(const std::shared_ptr<RemoteMediaTrack>& track, const std::vector<std::string>& streams) {
    // This was posted, so it can run after lose has ended the other media. Such a late track is
    // ended here, as nothing would do so later.
    if (lost_) return track->end();
    // The server names the track by its sid, and the stream "<participant sid>|<track sid>".
    std::string sid = track->track_id();
    if (!streams.empty()) {
      const auto& stream = streams.front();
      // A stream "PA_1|TR_2" gives "TR_2". With "PA_1" or "PA_1|" there is no track part, and the
      // library's track id is kept.
      if (auto bar = stream.find('|'); bar != std::string::npos && !stream.substr(bar + 1).empty()) {
        sid = stream.substr(bar + 1);
      }
    }
    // Has to be in place before the model is told: media_arrived may answer with a Subscribe,
    // which looks for the media here.
    waiting_media_[sid] = track;
    std::vector<RoomStep> steps;
    {
      std::lock_guard lock(members_mutex_);
      steps = media_arrived(model_, sid);
    }
    carry_out(std::move(steps));
  }

  // The server took a track out of its offer.
  void track_removed(const std::string& track_id) {
    std::vector<RoomStep> steps;
    {
      std::lock_guard lock(members_mutex_);
      // Media that was not yet paired is forgotten here and in the model together. It was never
      // announced, so no event follows.
      for (auto it = waiting_media_.begin(); it != waiting_media_.end();) {
        if (it->second->track_id() != track_id) {
          ++it;
          continue;
        }
        media_withdrawn(model_, it->first);
        it = waiting_media_.erase(it);
      }
      // The steps are collected first and carried out after the loop, because carrying out an
      // Unsubscribe erases from media_ids_ and would invalidate the iteration.
      for (const auto& [sid, media_id] : media_ids_) {
        if (media_id != track_id) continue;
        auto ended = media_ended(model_, sid);
        steps.insert(steps.end(), std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()));
      }
    }
    carry_out(std::move(steps));
  }

  void local_mute_changed(bool muted) {
    if (model_.local_track_sid.empty()) return;  // not published yet: the publish carries the state
    send_mute(muted);
    Participant local;
    TrackPublication publication;
    {
      std::lock_guard lock(members_mutex_);
      for (auto& track : model_.local.tracks) {
        if (track.sid == model_.local_track_sid) {
          track.muted = muted;
          publication = track;
        }
      }
      // Copied after the change, so the event shows the participant with the new mute state, and
      // pushed without the lock.
      local = model_.local;
    }
    if (muted) {
      push(TrackMuted{local, publication});
    } else {
      push(TrackUnmuted{local, publication});
    }
  }

  void send_mute(bool muted) {
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(model_.local_track_sid);
    request.mutable_mute()->set_muted(muted);
    send(request);
  }

  // ---- plumbing ----

  void push(RoomEvent event) {
    // Nothing may follow Disconnected, so later events are discarded. lose puts that last event
    // into the queue directly.
    if (!lost_) events_->push(std::move(event));
  }

  // Never waits: the message is queued, and a writer is started unless one is running. Messages
  // leave in the order they were sent, and after a loss they are dropped silently.
  void send(const livekit::SignalRequest& request) {
    if (lost_ || !socket_) return;
    outbox_.push_back(request.SerializeAsString());
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(io_, write_loop(), asio::detached);
    }
  }

  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    while (!outbox_.empty() && socket_ && !lost_) {
      // Moved out of the queue so the bytes stay alive in this frame during the write, while send
      // may append more messages.
      auto bytes = std::move(outbox_.front());
      outbox_.pop_front();
      if (auto ec = co_await socket_->write(bytes)) {
        lose(fmt::format("the server closed the connection: {}", ec.message()));
        break;
      }
    }
    // No suspension lies between the last look at the outbox and this line, so a message cannot be
    // queued in between and left without a writer. The wake lets close continue.
    writing_ = false;
    wake_all();
  }

  // Waits on this thread until `ready()` holds, the connection is lost, or `deadline` passes.
  template <class Ready>
  asio::awaitable<bool> wait_until(Ready ready, Clock::time_point deadline) {
    // Works like a condition variable: wake_all cancels the timer, and the loop then tests the
    // condition again. A wake meant for another waiter just leads to another sleep.
    asio::steady_timer timer(io_);
    while (!ready()) {
      // `ready` is tested first, so a condition that holds counts as success even when the
      // deadline has passed or the connection is lost.
      if (lost_ || Clock::now() >= deadline) co_return false;
      timer.expires_at(deadline);
      // Registered only for the duration of the wait, since the pointer leads into this
      // coroutine's frame.
      waiters_.insert(&timer);
      co_await timer.async_wait(tuple_awaitable);
      waiters_.erase(&timer);
    }
    co_return true;
  }

  void wake_all() {
    // Cancelling only queues the resumption of the waiting coroutines, so waiters_ does not change
    // during this loop.
    for (auto* timer : waiters_) timer->cancel();
  }

  // The connection is over: once, whatever ended it.
  void lose(const std::string& reason) {
    if (lost_) return;
    // Set before anything is torn down, so that operations ending because of it come back here
    // without effect and their events are discarded.
    lost_ = true;
    std::unique_ptr<MediaEngine> engine;
    {
      std::lock_guard lock(engine_mutex_);
      // Moved out under the lock and closed after it, so close does not run with the mutex held,
      // and other threads find no engine from here on.
      engine = std::move(engine_);
    }
    if (engine) engine->close();
    for (auto& [sid, track] : subscribed_) track->end();
    subscribed_.clear();
    media_ids_.clear();
    for (auto& [sid, track] : waiting_media_) track->end();
    waiting_media_.clear();
    {
      std::lock_guard lock(members_mutex_);
      // Kept in step with the media maps emptied above. The participants stay, so the getters
      // still answer after the connection has ended.
      model_.waiting.clear();
      model_.subscribed.clear();
    }
    // Makes a pending read or write fail, which lets read_loop and write_loop finish.
    if (socket_) socket_->drop();
    if (ping_timer_) ping_timer_->cancel();
    // Goes around push, which discards everything once lost_ is set. Closing the queue next makes
    // this the last event.
    events_->push(Disconnected{reason});
    events_->close();
    wake_all();
  }

  asio::io_context& io_;
  RoomLimits limits_;
  std::shared_ptr<RoomEvents> events_;
  // The TCP connection while dialling and opening the tunnel; empty once a WebSocket stream has
  // taken it over.
  std::unique_ptr<tcp::socket> raw_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::unique_ptr<SignalSocket> socket_;
  // Serialised messages waiting for write_loop, oldest first; the one being written has already
  // been taken out.
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool closing_ = false;
  bool lost_ = false;
  // The timers of the wait_until calls now asleep. They belong to those coroutines, not to this
  // set.
  std::set<asio::steady_timer*> waiters_;
  asio::steady_timer* ping_timer_ = nullptr;
  std::chrono::seconds ping_interval_{0};
  std::chrono::seconds ping_timeout_{0};
  Clock::time_point last_pong_{};

  // Guards the engine_ pointer, because audio sources and tracks are created from other threads
  // while lose may be taking the engine away.
  mutable std::mutex engine_mutex_;
  std::unique_ptr<MediaEngine> engine_;

  // The room as signalling tells it. Only this thread changes it; the lock is for the getters
  // other threads call.
  mutable std::mutex members_mutex_;
  RoomModel model_;

  std::weak_ptr<LocalAudioTrack> local_track_;
  bool publisher_connected_ = false;
  // Why the publisher could not be negotiated or connected; empty as long as nothing has gone
  // wrong.
  std::string publish_error_;

  // The media behind the model's waiting and subscribed track sids, and the library's id of each
  // subscribed one.
  std::map<std::string, std::shared_ptr<RemoteMediaTrack>> waiting_media_;  // by track sid
  std::map<std::string, std::shared_ptr<SubscribedTrack>> subscribed_;       // by track sid
  std::map<std::string, std::string> media_ids_;                            // by track sid
};

// ---- the handle -----------------------------------------------------------------------------

// Owns the connection's thread. The core lives on it; the handle's calls are handed over.
class WebrtcRoom final : public Room {
 public:
  // The work guard keeps io_.run() from returning while nothing is pending, as between
  // construction and connect.
  explicit WebrtcRoom(RoomLimits limits)
      : work_(asio::make_work_guard(io_)), core_(std::make_shared<Core>(io_, limits)), thread_([this] { io_.run(); }) {}

  ~WebrtcRoom() override {
    // Handed over so that the teardown runs on Core's own thread, with a reference of its own to
    // Core.
    asio::post(io_, [core = core_] { core->shut_down(); });
    // Without the guard, run returns as soon as no work is left. shut_down brings that about by
    // ending the pending operations, and the join can then complete.
    work_.reset();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // never happens from our callers; the thread ends on its own
      return;
    }
    thread_.join();
  }

  const std::shared_ptr<Core>& core() const { return core_; }
  asio::io_context& io() { return io_; }

  Participant local_participant() const override { return core_->local_participant(); }
  std::vector<Participant> remote_participants() const override { return core_->remote_participants(); }

  tl::expected<std::shared_ptr<AudioSource>, std::string> create_audio_source(const AudioSourceOptions& options,
                                                                             std::uint32_t sample_rate,
                                                                             std::uint32_t channels,
                                                                             std::uint32_t queue_ms) override {
    return core_->create_audio_source(options, sample_rate, channels, queue_ms);
  }
  tl::expected<std::shared_ptr<LocalAudioTrack>, std::string> create_local_audio_track(
      std::string name, std::shared_ptr<AudioSource> source) override {
    return core_->create_local_track(std::move(name), std::move(source));
  }
  asio::awaitable<tl::expected<void, std::string>> publish_track(std::shared_ptr<LocalAudioTrack> track,
                                                                 TrackSource source) override {
    auto core = core_;
    // Runs publish on the connection's thread and resumes the caller on its own executor with the
    // result.
    co_return co_await asio::co_spawn(io_, core->publish(std::move(track), source), asio::use_awaitable);
  }
  asio::awaitable<void> close() override {
    auto core = core_;
    co_await asio::co_spawn(io_, core->close(), asio::use_awaitable);
  }

 private:
  // The order of these members matters: the thread starts running io_ as soon as it is built, so
  // it comes last, after the context, the guard and Core.
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace

RoomConnector make_webrtc_room_connector(RoomLimits limits) {
  return [limits](std::string url, std::string token,
                  RoomOptions options) -> asio::awaitable<tl::expected<Connection, std::string>> {
    // Read before the room is made, so that an unusable address costs no thread.
    auto address = parse_signal_address(url);
    if (!address) co_return tl::unexpected(address.error());
    auto room = std::make_shared<WebrtcRoom>(limits);
    auto core = room->core();
    auto connected = co_await asio::co_spawn(room->io(), core->connect(std::move(*address), std::move(token), options),
                                             asio::use_awaitable);
    // The handle is released on this path, and its destructor stops and joins the thread that was
    // started for the attempt.
    if (!connected) co_return tl::unexpected(connected.error());
    co_return Connection{room, core->events()};
  };
}

}  // namespace kelo::voice::room
