#include "voice/room/webrtc_room.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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

namespace kelo::voice::room {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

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

template <class Next>
class BeastSocket final : public SignalSocket {
 public:
  template <class... Args>
  explicit BeastSocket(Args&&... args) : ws(std::forward<Args>(args)...) {}

  asio::awaitable<error_code> read(std::string& out) override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    if (!ec) out = beast::buffers_to_string(buffer.data());
    co_return ec;
  }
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
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close();
  }

  websocket::stream<Next> ws;
};

using PlainSocket = BeastSocket<beast::tcp_stream>;
using TlsSocket = BeastSocket<beast::ssl_stream<beast::tcp_stream>>;

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// ---- records --------------------------------------------------------------------------------

TrackKind kind_of(livekit::TrackType type) {
  switch (type) {
    case livekit::VIDEO: return TrackKind::video;
    case livekit::DATA: return TrackKind::data;
    default: return TrackKind::audio;
  }
}

TrackSource source_of(livekit::TrackSource source) {
  switch (source) {
    case livekit::CAMERA: return TrackSource::camera;
    case livekit::MICROPHONE: return TrackSource::microphone;
    case livekit::SCREEN_SHARE: return TrackSource::screen_share;
    case livekit::SCREEN_SHARE_AUDIO: return TrackSource::screen_share_audio;
    default: return TrackSource::unknown;
  }
}

TrackPublication publication_of(const livekit::TrackInfo& info) {
  return TrackPublication{info.sid(), info.name(), kind_of(info.type()), source_of(info.source()), info.muted()};
}

Participant participant_of(const livekit::ParticipantInfo& info) {
  Participant out{info.sid(), info.identity(), info.name(), {}};
  for (const auto& track : info.tracks()) out.tracks.push_back(publication_of(track));
  return out;
}

const TrackPublication* find_track(const Participant& participant, const std::string& sid) {
  for (const auto& track : participant.tracks) {
    if (track.sid == sid) return &track;
  }
  return nullptr;
}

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
    auto self = shared_from_this();
    asio::steady_timer limit(io_);
    auto timed_out = std::make_shared<bool>(false);
    limit.expires_after(limits_.connect);
    limit.async_wait([this, self, timed_out](error_code ec) {
      if (ec) return;
      *timed_out = true;
      if (socket_) socket_->drop();
      if (raw_) raw_->close();
      wake_all();
    });
    auto result = co_await connect_steps(address, token, options);
    limit.cancel();
    if (*timed_out) result = tl::unexpected(std::string("timed out"));
    if (!result) {
      shut_down();
      co_return result;
    }
    asio::co_spawn(io_, read_loop(), asio::detached);
    asio::co_spawn(io_, ping_loop(), asio::detached);
    co_return result;
  }

  // ---- the room's operations ----

  Participant local_participant() const {
    std::lock_guard lock(members_mutex_);
    return local_;
  }

  std::vector<Participant> remote_participants() const {
    std::lock_guard lock(members_mutex_);
    std::vector<Participant> out;
    for (const auto& [sid, participant] : remotes_) out.push_back(participant);
    return out;
  }

  tl::expected<std::shared_ptr<AudioSource>, std::string> create_audio_source(const AudioSourceOptions& options,
                                                                             std::uint32_t rate, std::uint32_t channels,
                                                                             std::uint32_t queue_ms) {
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return tl::unexpected(std::string("disconnected"));
    return engine_->create_audio_source(options, rate, channels, queue_ms);
  }

  tl::expected<std::shared_ptr<LocalAudioTrack>, std::string> create_local_track(std::string name,
                                                                                std::shared_ptr<AudioSource> source) {
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return tl::unexpected(std::string("disconnected"));
    std::weak_ptr<Core> weak = shared_from_this();
    auto made = engine_->create_local_track(std::move(name), std::move(source), [weak, this](bool muted) {
      if (auto self = weak.lock()) asio::post(io_, [self, this, muted] { local_mute_changed(muted); });
    });
    if (made) local_track_ = *made;
    return made;
  }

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

    if (!co_await wait_until([&] { return published_.contains(cid); }, deadline)) {
      co_return tl::unexpected(std::string(lost_ ? "disconnected" : "timed out"));
    }
    const auto publication = published_.at(cid);
    {
      std::lock_guard lock(engine_mutex_);
      if (!engine_) co_return tl::unexpected(std::string("disconnected"));
      if (auto added = engine_->add_local_track(track); !added) co_return tl::unexpected(added.error());
    }
    negotiate_publisher();
    if (!co_await wait_until([&] { return publisher_connected_ || !publish_error_.empty(); }, deadline)) {
      co_return tl::unexpected(std::string(lost_ ? "disconnected" : "timed out"));
    }
    if (!publish_error_.empty()) co_return tl::unexpected(publish_error_);
    local_track_sid_ = publication.sid;
    // The server may have been told of a mute change before the track had its sid.
    if (track->muted() != publication.muted) send_mute(track->muted());
    {
      std::lock_guard lock(members_mutex_);
      auto entry = publication;
      entry.muted = track->muted();
      local_.tracks.push_back(entry);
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
      if (socket_) socket_->drop();
      wake_all();
    });
    livekit::SignalRequest request;
    request.mutable_leave()->set_can_reconnect(false);
    request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    send(request);
    co_await wait_until([&] { return !writing_ || lost_; }, Clock::now() + limits_.close);
    if (socket_ && !lost_) {
      closing_ = true;
      co_await socket_->close_handshake();
    }
    limit.cancel();
    lose("left the room");
  }

  // The handle is gone: drop everything without a word to the server.
  void shut_down() {
    closing_ = true;
    lose("left the room");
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
    const std::string dial_host = *proxy ? (*proxy)->host : address.host;
    const std::uint16_t dial_port = *proxy ? (*proxy)->port : address.port;

    tcp::resolver resolver(io_);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(dial_host, std::to_string(dial_port), tuple_awaitable);
    if (resolve_ec) co_return tl::unexpected(fmt::format("could not find {}: {}", dial_host, resolve_ec.message()));
    raw_ = std::make_unique<tcp::socket>(io_);
    auto [connect_ec, endpoint] = co_await asio::async_connect(*raw_, endpoints, tuple_awaitable);
    if (connect_ec) {
      co_return tl::unexpected(fmt::format("could not reach {}: {}", host_and_port(dial_host, dial_port), connect_ec.message()));
    }
    if (*proxy) {
      if (auto tunnel = co_await open_tunnel(**proxy, address); !tunnel) co_return tl::unexpected(tunnel.error());
    }

    const auto host_header = host_and_port(address.host, address.port);
    const auto target = signal_target(address, token, options.auto_subscribe);
    websocket::response_type response;
    error_code handshake_ec;
    if (address.secure) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      tls_->set_default_verify_paths();
      tls_->set_verify_mode(asio::ssl::verify_peer);
      auto socket = std::make_unique<TlsSocket>(beast::tcp_stream(std::move(*raw_)), *tls_);
      raw_.reset();
      auto& tls_stream = socket->ws.next_layer();
      if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), address.host.c_str())) {
        co_return tl::unexpected(std::string("TLS setup failed"));
      }
      tls_stream.set_verify_callback(asio::ssl::host_name_verification(address.host));
      auto* ws = &socket->ws;
      socket_ = std::move(socket);
      auto [tls_ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
      if (tls_ec) co_return tl::unexpected(fmt::format("TLS with {} failed: {}", address.host, tls_ec.message()));
      ws->binary(true);
      auto [ec] = co_await ws->async_handshake(response, host_header, target, tuple_awaitable);
      handshake_ec = ec;
    } else {
      auto socket = std::make_unique<PlainSocket>(beast::tcp_stream(std::move(*raw_)));
      raw_.reset();
      auto* ws = &socket->ws;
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
      if (head.size() > 16384) co_return tl::unexpected(std::string("the proxy's answer is too long"));
    }
    auto line = head.substr(0, head.find("\r\n"));
    auto space = line.find(' ');
    auto status = space == std::string::npos ? std::string() : line.substr(space + 1, 3);
    if (status != "200") co_return tl::unexpected(fmt::format("the proxy refused the tunnel: {}", line));
    co_return tl::expected<void, std::string>();
  }

  tl::expected<void, std::string> start_room(const livekit::JoinResponse& join) {
    {
      std::lock_guard lock(members_mutex_);
      local_ = participant_of(join.participant());
      for (const auto& other : join.other_participants()) {
        if (other.state() == livekit::ParticipantInfo::DISCONNECTED) continue;
        remotes_[other.sid()] = participant_of(other);
        versions_[other.sid()] = other.version();
      }
    }
    ping_interval_ = std::chrono::seconds(join.ping_interval());
    ping_timeout_ = std::chrono::seconds(join.ping_timeout());
    std::vector<IceServer> servers;
    for (const auto& server : join.ice_servers()) {
      servers.push_back(IceServer{{server.urls().begin(), server.urls().end()}, server.username(), server.credential()});
    }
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
    std::lock_guard lock(engine_mutex_);
    engine_ = std::move(*engine);
    return {};
  }

  // ---- the running connection ----

  asio::awaitable<void> read_loop() {
    auto self = shared_from_this();
    for (;;) {
      std::string bytes;
      if (lost_ || !socket_) co_return;
      auto ec = co_await socket_->read(bytes);
      if (ec) {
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
    last_pong_ = Clock::now();
    while (!lost_) {
      timer.expires_after(ping_interval_);
      ping_timer_ = &timer;
      co_await timer.async_wait(tuple_awaitable);
      ping_timer_ = nullptr;
      if (lost_) co_return;
      if (ping_timeout_.count() > 0 && Clock::now() - last_pong_ > ping_timeout_ + ping_interval_) {
        lose("the server stopped answering");
        co_return;
      }
      const auto now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      livekit::SignalRequest ping;
      ping.set_ping(now_ms);
      send(ping);
      livekit::SignalRequest ping_req;
      ping_req.mutable_ping_req()->set_timestamp(now_ms);
      send(ping_req);
    }
  }

  void handle(const livekit::SignalResponse& message) {
    using M = livekit::SignalResponse;
    switch (message.message_case()) {
      case M::kOffer: subscriber_offer(message.offer()); break;
      case M::kAnswer: publisher_answer(message.answer()); break;
      case M::kTrickle: {
        const auto role = message.trickle().target() == livekit::SUBSCRIBER ? PeerRole::subscriber : PeerRole::publisher;
        std::lock_guard lock(engine_mutex_);
        if (engine_) engine_->add_remote_candidate(role, message.trickle().candidateinit());
        break;
      }
      case M::kUpdate: participants_changed(message.update()); break;
      case M::kTrackPublished: {
        const auto& published = message.track_published();
        published_[published.cid()] = publication_of(published.track());
        wake_all();
        break;
      }
      case M::kSpeakersChanged: speakers_changed(message.speakers_changed()); break;
      case M::kMute: server_muted(message.mute()); break;
      case M::kLeave: lose("the server ended the session"); break;
      case M::kPong:
      case M::kPongResp: last_pong_ = Clock::now(); break;
      default: break;  // refreshed tokens, quality and other updates are not used
    }
  }

  void subscriber_offer(const livekit::SessionDescription& offer) {
    std::weak_ptr<Core> weak = shared_from_this();
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    engine_->set_remote_description(PeerRole::subscriber, offer.type(), offer.sdp(), [weak, this](tl::expected<void, std::string> set) {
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

  void publisher_answer(const livekit::SessionDescription& answer) {
    std::weak_ptr<Core> weak = shared_from_this();
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    engine_->set_remote_description(PeerRole::publisher, answer.type(), answer.sdp(), [weak, this](tl::expected<void, std::string> set) {
      auto self = weak.lock();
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
    if (role == PeerRole::publisher && state == PeerState::connected) publisher_connected_ = true;
    if (state == PeerState::failed) {
      if (role == PeerRole::publisher && !publisher_connected_) {
        publish_error_ = "the media connection failed";
      } else {
        lose("the media connection failed");
      }
    }
    wake_all();
  }

  // ---- members and tracks ----

  void participants_changed(const livekit::ParticipantUpdate& update) {
    for (const auto& info : update.participants()) {
      if (info.sid() == local_sid()) {
        local_changed(info);
        continue;
      }
      auto known = versions_.find(info.sid());
      if (known != versions_.end() && info.version() != 0 && info.version() < known->second) continue;  // stale
      versions_[info.sid()] = info.version();
      std::optional<Participant> before;
      {
        std::lock_guard lock(members_mutex_);
        if (auto it = remotes_.find(info.sid()); it != remotes_.end()) before = it->second;
      }
      if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        if (before) participant_left(*before);
        continue;
      }
      auto after = participant_of(info);
      {
        std::lock_guard lock(members_mutex_);
        remotes_[info.sid()] = after;
      }
      if (!before) {
        push(ParticipantJoined{after});
      } else {
        for (const auto& old_track : before->tracks) {
          const auto* now = find_track(after, old_track.sid);
          if (now == nullptr) {
            unsubscribe(after, old_track);
          } else if (now->muted != old_track.muted) {
            if (now->muted) {
              push(TrackMuted{after, *now});
            } else {
              push(TrackUnmuted{after, *now});
            }
          }
        }
      }
      match_pending();
    }
  }

  void local_changed(const livekit::ParticipantInfo& info) {
    std::lock_guard lock(members_mutex_);
    local_.identity = info.identity();
    local_.name = info.name();
  }

  void participant_left(const Participant& participant) {
    for (const auto& track : participant.tracks) unsubscribe(participant, track);
    {
      std::lock_guard lock(members_mutex_);
      remotes_.erase(participant.sid);
    }
    versions_.erase(participant.sid);
    speakers_.erase(participant.sid);
    push(ParticipantLeft{participant});
  }

  void unsubscribe(const Participant& participant, const TrackPublication& track) {
    auto it = subscribed_.find(track.sid);
    if (it == subscribed_.end()) return;
    it->second->end();
    subscribed_.erase(it);
    push(TrackUnsubscribed{participant, track});
  }

  void track_arrived(const std::shared_ptr<RemoteMediaTrack>& track, const std::vector<std::string>& streams) {
    if (lost_) return track->end();
    // The server names the track by its sid, and the stream "<participant sid>|<track sid>".
    std::string sid = track->track_id();
    if (!streams.empty()) {
      const auto& stream = streams.front();
      if (auto bar = stream.find('|'); bar != std::string::npos && !stream.substr(bar + 1).empty()) {
        sid = stream.substr(bar + 1);
      }
    }
    pending_[sid] = track;
    match_pending();
  }

  // The server took a track out of its offer.
  void track_removed(const std::string& track_id) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      it = it->second->track_id() == track_id ? pending_.erase(it) : std::next(it);
    }
    std::optional<std::pair<Participant, TrackPublication>> found;
    {
      std::lock_guard lock(members_mutex_);
      for (const auto& [psid, participant] : remotes_) {
        for (const auto& track : participant.tracks) {
          auto media = media_ids_.find(track.sid);
          if (subscribed_.contains(track.sid) && media != media_ids_.end() && media->second == track_id) {
            found = std::make_pair(participant, track);
          }
        }
      }
    }
    if (found) unsubscribe(found->first, found->second);
  }

  // Pairs arrived media tracks with their publications, whichever came first.
  void match_pending() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      std::optional<std::pair<Participant, TrackPublication>> found;
      {
        std::lock_guard lock(members_mutex_);
        for (const auto& [psid, participant] : remotes_) {
          if (const auto* track = find_track(participant, it->first)) found = std::make_pair(participant, *track);
        }
      }
      if (!found) {
        ++it;
        continue;
      }
      auto media = it->second;
      it = pending_.erase(it);
      auto& [participant, publication] = *found;
      if (auto old = subscribed_.find(publication.sid); old != subscribed_.end()) old->second->end();
      auto subscribed = std::make_shared<SubscribedTrack>(publication.sid, media);
      subscribed_[publication.sid] = subscribed;
      media_ids_[publication.sid] = media->track_id();
      push(TrackSubscribed{participant, publication,
                           media->is_audio() ? std::shared_ptr<RemoteAudioTrack>(subscribed) : nullptr});
    }
  }

  void speakers_changed(const livekit::SpeakersChanged& changed) {
    for (const auto& speaker : changed.speakers()) {
      if (speaker.active()) {
        speakers_[speaker.sid()] = speaker.level();
      } else {
        speakers_.erase(speaker.sid());
      }
    }
    std::vector<std::pair<float, Participant>> active;
    {
      std::lock_guard lock(members_mutex_);
      for (const auto& [sid, level] : speakers_) {
        if (sid == local_.sid) {
          active.emplace_back(level, local_);
        } else if (auto it = remotes_.find(sid); it != remotes_.end()) {
          active.emplace_back(level, it->second);
        }
      }
    }
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ActiveSpeakersChanged event;
    for (auto& [level, participant] : active) event.speakers.push_back(std::move(participant));
    push(std::move(event));
  }

  void server_muted(const livekit::MuteTrackRequest& mute) {
    if (mute.sid() != local_track_sid_) return;
    if (auto track = local_track_.lock()) {
      if (mute.muted()) {
        track->mute();
      } else {
        track->unmute();
      }
    }
  }

  void local_mute_changed(bool muted) {
    if (local_track_sid_.empty()) return;  // not published yet: the publish carries the state
    send_mute(muted);
    Participant local;
    TrackPublication publication;
    {
      std::lock_guard lock(members_mutex_);
      for (auto& track : local_.tracks) {
        if (track.sid == local_track_sid_) {
          track.muted = muted;
          publication = track;
        }
      }
      local = local_;
    }
    if (muted) {
      push(TrackMuted{local, publication});
    } else {
      push(TrackUnmuted{local, publication});
    }
  }

  void send_mute(bool muted) {
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(local_track_sid_);
    request.mutable_mute()->set_muted(muted);
    send(request);
  }

  std::string local_sid() const {
    std::lock_guard lock(members_mutex_);
    return local_.sid;
  }

  // ---- plumbing ----

  void push(RoomEvent event) {
    if (!lost_) events_->push(std::move(event));
  }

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
      auto bytes = std::move(outbox_.front());
      outbox_.pop_front();
      if (auto ec = co_await socket_->write(bytes)) {
        lose(fmt::format("the server closed the connection: {}", ec.message()));
        break;
      }
    }
    writing_ = false;
    wake_all();
  }

  // Waits on this thread until `ready()` holds, the connection is lost, or `deadline` passes.
  template <class Ready>
  asio::awaitable<bool> wait_until(Ready ready, Clock::time_point deadline) {
    asio::steady_timer timer(io_);
    while (!ready()) {
      if (lost_ || Clock::now() >= deadline) co_return false;
      timer.expires_at(deadline);
      waiters_.insert(&timer);
      co_await timer.async_wait(tuple_awaitable);
      waiters_.erase(&timer);
    }
    co_return true;
  }

  void wake_all() {
    for (auto* timer : waiters_) timer->cancel();
  }

  // The connection is over: once, whatever ended it.
  void lose(const std::string& reason) {
    if (lost_) return;
    lost_ = true;
    std::unique_ptr<MediaEngine> engine;
    {
      std::lock_guard lock(engine_mutex_);
      engine = std::move(engine_);
    }
    if (engine) engine->close();
    for (auto& [sid, track] : subscribed_) track->end();
    subscribed_.clear();
    for (auto& [sid, track] : pending_) track->end();
    pending_.clear();
    if (socket_) socket_->drop();
    if (ping_timer_) ping_timer_->cancel();
    events_->push(Disconnected{reason});
    events_->close();
    wake_all();
  }

  asio::io_context& io_;
  RoomLimits limits_;
  std::shared_ptr<RoomEvents> events_;
  std::unique_ptr<tcp::socket> raw_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::unique_ptr<SignalSocket> socket_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool closing_ = false;
  bool lost_ = false;
  std::set<asio::steady_timer*> waiters_;
  asio::steady_timer* ping_timer_ = nullptr;
  std::chrono::seconds ping_interval_{0};
  std::chrono::seconds ping_timeout_{0};
  Clock::time_point last_pong_{};

  mutable std::mutex engine_mutex_;
  std::unique_ptr<MediaEngine> engine_;

  mutable std::mutex members_mutex_;
  Participant local_;
  std::map<std::string, Participant> remotes_;
  std::map<std::string, std::uint32_t> versions_;
  std::map<std::string, float> speakers_;

  std::map<std::string, TrackPublication> published_;  // by our track's client id
  std::weak_ptr<LocalAudioTrack> local_track_;
  std::string local_track_sid_;
  bool publisher_connected_ = false;
  std::string publish_error_;

  std::map<std::string, std::shared_ptr<RemoteMediaTrack>> pending_;  // by track sid
  std::map<std::string, std::shared_ptr<SubscribedTrack>> subscribed_;
  std::map<std::string, std::string> media_ids_;
};

// ---- the handle -----------------------------------------------------------------------------

// Owns the connection's thread. The core lives on it; the handle's calls are handed over.
class WebrtcRoom final : public Room {
 public:
  explicit WebrtcRoom(RoomLimits limits)
      : work_(asio::make_work_guard(io_)), core_(std::make_shared<Core>(io_, limits)), thread_([this] { io_.run(); }) {}

  ~WebrtcRoom() override {
    asio::post(io_, [core = core_] { core->shut_down(); });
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
    co_return co_await asio::co_spawn(io_, core->publish(std::move(track), source), asio::use_awaitable);
  }
  asio::awaitable<void> close() override {
    auto core = core_;
    co_await asio::co_spawn(io_, core->close(), asio::use_awaitable);
  }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace

RoomConnector make_webrtc_room_connector(RoomLimits limits) {
  return [limits](std::string url, std::string token,
                  RoomOptions options) -> asio::awaitable<tl::expected<Connection, std::string>> {
    auto address = parse_signal_address(url);
    if (!address) co_return tl::unexpected(address.error());
    auto room = std::make_shared<WebrtcRoom>(limits);
    auto core = room->core();
    auto connected = co_await asio::co_spawn(room->io(), core->connect(std::move(*address), std::move(token), options),
                                             asio::use_awaitable);
    if (!connected) co_return tl::unexpected(connected.error());
    co_return Connection{room, core->events()};
  };
}

}  // namespace kelo::voice::room
