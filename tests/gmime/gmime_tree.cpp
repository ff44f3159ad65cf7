// Reads a message file with GMime 3 and prints its MIME tree and leaf parts as read_mime.py does
// (first line the structure, then per leaf: type, file name, Content-ID, sha256 of the decoded bytes),
// so that the tests can hold our output against a second, independent parser. With --addresses it
// prints instead one line per mailbox of From, Reply-To, To and Cc: the field, the display name and the
// address, tab-separated.
#include <gmime/gmime.h>

#include <cstdio>
#include <fcntl.h>
#include <string>

namespace {

std::string MimeType(GMimeObject* object) {
    gchar* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    std::string text = type;
    g_free(type);
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

std::string Tree(GMimeObject* object) {
    if (!GMIME_IS_MULTIPART(object)) return MimeType(object);
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    std::string text = MimeType(object) + "(";
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        if (i > 0) text += ",";
        text += Tree(g_mime_multipart_get_part(multipart, i));
    }
    return text + ")";
}

void PrintLeaves(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) PrintLeaves(g_mime_multipart_get_part(multipart, i));
        return;
    }
    if (!GMIME_IS_PART(object)) return;
    GMimePart* part = GMIME_PART(object);
    GMimeStream* decoded = g_mime_stream_mem_new();
    if (GMimeDataWrapper* content = g_mime_part_get_content(part)) g_mime_data_wrapper_write_to_stream(content, decoded);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes->data, bytes->len);
    const char* name = g_mime_part_get_filename(part);
    const char* id = g_mime_object_get_content_id(object);
    std::printf("%s\t%s\t%s\t%s\n", MimeType(object).c_str(), name ? name : "-", id ? id : "-", digest);
    g_free(digest);
    g_object_unref(decoded);
}

void PrintMailboxes(const char* field, InternetAddressList* list) {
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            PrintMailboxes(field, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            continue;
        }
        const char* name = internet_address_get_name(address);
        std::printf("%s\t%s\t%s\n", field, name ? name : "",
                    internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
}

void PrintAddresses(GMimeMessage* message) {
    PrintMailboxes("From", g_mime_message_get_from(message));
    PrintMailboxes("Reply-To", g_mime_message_get_reply_to(message));
    PrintMailboxes("To", g_mime_message_get_to(message));
    PrintMailboxes("Cc", g_mime_message_get_cc(message));
}

}  // namespace

int main(int argc, char** argv) {
    const bool addresses = argc == 3 && std::string(argv[1]) == "--addresses";
    if (argc != 2 && !addresses) return 2;
    g_mime_init();
    GMimeStream* stream = g_mime_stream_fs_open(argv[argc - 1], O_RDONLY, 0, nullptr);
    if (!stream) return 1;
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (!message) return 1;
    if (addresses) {
        PrintAddresses(message);
    } else {
        GMimeObject* root = g_mime_message_get_mime_part(message);
        std::printf("%s\n", Tree(root).c_str());
        PrintLeaves(root);
    }
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    g_mime_shutdown();
    return 0;
}
