-- Names given to a song's sections (found by repetition and labelled A, B, C…): a JSON object
-- from letter to name, such as {"A": "Verse", "B": "Chorus"}.
ALTER TABLE songs ADD COLUMN section_names TEXT NOT NULL DEFAULT '{}';
