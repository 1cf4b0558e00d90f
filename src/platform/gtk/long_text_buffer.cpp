// A GtkEntryBuffer whose text lives in a GString: the same operations and signals as the
// toolkit's own buffer, without its 65,535-byte ceiling.
#include "platform/gtk/long_text_buffer.h"

namespace quorvel::platform::gtk {
namespace {

struct LongTextBuffer {
  GtkEntryBuffer parent;
  GString* text;
  guint chars;
};

struct LongTextBufferClass {
  GtkEntryBufferClass parent;
};

G_DEFINE_TYPE(LongTextBuffer, long_text_buffer, GTK_TYPE_ENTRY_BUFFER)

LongTextBuffer* Of(GtkEntryBuffer* buffer) {
  return reinterpret_cast<LongTextBuffer*>(buffer);
}

gsize ByteOffset(const LongTextBuffer* self, guint position) {
  return static_cast<gsize>(g_utf8_offset_to_pointer(self->text->str, position) - self->text->str);
}

const gchar* GetText(GtkEntryBuffer* buffer, gsize* bytes) {
  const LongTextBuffer* self = Of(buffer);
  if (bytes != nullptr) *bytes = self->text->len;
  return self->text->str;
}

guint GetLength(GtkEntryBuffer* buffer) {
  return Of(buffer)->chars;
}

guint InsertText(GtkEntryBuffer* buffer, guint position, const gchar* chars, guint count) {
  LongTextBuffer* self = Of(buffer);
  position = MIN(position, self->chars);
  const gsize bytes = static_cast<gsize>(g_utf8_offset_to_pointer(chars, count) - chars);
  g_string_insert_len(self->text, static_cast<gssize>(ByteOffset(self, position)), chars,
                      static_cast<gssize>(bytes));
  self->chars += count;
  gtk_entry_buffer_emit_inserted_text(buffer, position, chars, count);
  return count;
}

guint DeleteText(GtkEntryBuffer* buffer, guint position, guint count) {
  LongTextBuffer* self = Of(buffer);
  position = MIN(position, self->chars);
  count = MIN(count, self->chars - position);
  if (count == 0) return 0;
  const gsize start = ByteOffset(self, position);
  const gsize end = static_cast<gsize>(g_utf8_offset_to_pointer(self->text->str + start, count) -
                                       self->text->str);
  g_string_erase(self->text, static_cast<gssize>(start), static_cast<gssize>(end - start));
  self->chars -= count;
  gtk_entry_buffer_emit_deleted_text(buffer, position, count);
  return count;
}

void Finalize(GObject* object) {
  g_string_free(reinterpret_cast<LongTextBuffer*>(object)->text, TRUE);
  G_OBJECT_CLASS(long_text_buffer_parent_class)->finalize(object);
}

void long_text_buffer_init(LongTextBuffer* self) {
  self->text = g_string_new(nullptr);
  self->chars = 0;
}

void long_text_buffer_class_init(LongTextBufferClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  GtkEntryBufferClass* buffer = GTK_ENTRY_BUFFER_CLASS(klass);
  buffer->get_text = GetText;
  buffer->get_length = GetLength;
  buffer->insert_text = InsertText;
  buffer->delete_text = DeleteText;
}

}  // namespace

GtkEntryBuffer* NewLongTextBuffer() {
  return GTK_ENTRY_BUFFER(g_object_new(long_text_buffer_get_type(), nullptr));
}

}  // namespace quorvel::platform::gtk
